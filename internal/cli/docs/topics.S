/* The documentation guides (topics/ beside this file) stored in the program as constant data,
   byte for byte, with a table of their file names and bounds: the program's own "topics"
   directory. The build puts topics/ on the assembler's include path and makes this file
   depend on every guide. Nothing here runs at start-up.

   The table vantor_docs_topics holds one entry per guide, { name, begin, end } as three
   addresses, and ends with an entry of zeros. A new guide is one more `topic` line. */
    .macro topic name
    .section .rodata
.Lname\@:
    .asciz "\name"
.Lbegin\@:
    .incbin "\name"
.Lend\@:
    .section .data.rel.ro
    .dc.a .Lname\@, .Lbegin\@, .Lend\@
    .endm

    .section .data.rel.ro
    .balign 16
    .globl vantor_docs_topics
vantor_docs_topics:
    topic auth-setup.md
    topic metadata-format.md
    topic release-workflow.md
    topic tracks.md
    topic troubleshooting.md
    .section .data.rel.ro
    .dc.a 0, 0, 0
    .section .note.GNU-stack,"",@progbits
