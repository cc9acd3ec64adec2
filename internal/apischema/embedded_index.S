/* The API schema index document (api_schema_index.json beside this file) stored in the
   program as constant data, byte for byte; VANTOR_API_SCHEMA_INDEX is its path, given by the
   build. Nothing here runs at start-up. */
    .section .rodata
    .balign 16
    .globl vantor_api_schema_index_begin
    .globl vantor_api_schema_index_end
vantor_api_schema_index_begin:
    .incbin VANTOR_API_SCHEMA_INDEX
vantor_api_schema_index_end:
    .section .note.GNU-stack,"",@progbits
