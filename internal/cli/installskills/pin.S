/* The reviewed skill pack (skill_pack_pin.json beside this file) stored in the program as
   constant data, byte for byte; VANTOR_SKILL_PACK_PIN is its path, given by the build. */
    .section .rodata
    .globl vantor_skill_pack_pin_begin
    .globl vantor_skill_pack_pin_end
vantor_skill_pack_pin_begin:
    .incbin VANTOR_SKILL_PACK_PIN
vantor_skill_pack_pin_end:
    .section .note.GNU-stack,"",@progbits
