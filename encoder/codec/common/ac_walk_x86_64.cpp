// The planned AC walk of one block written out for x86-64 (System V, ELF):
// the same decisions, contexts and bytes as PutPlannedWalk into a
// CoderSink. Compiled, that walk spends about as many instructions around
// each decision as the decision itself: the coder's state, the contexts,
// the plan and the mask do not fit the registers the compiler keeps free
// around the step, and it moves them to the stack differently each time
// the loops change. Here they stay in registers for the whole block, and
// what is read once a coefficient or less stays where the caller passed it
// on the stack, needing no register either. The intra DC section's
// decisions are coded here too, for the same reasons and with the same
// step.
#include "encoder/codec/common/ac_block_coder.h"
#include "encoder/codec/common/block_flag_coding.h"

#if QV_AC_WALK_ASM

#include <cstddef>

namespace qvcodec::ac_detail {
namespace {

// The offsets the assembly below is written with.
static_assert(offsetof(AsmWalkResult, logRange) == 0 && offsetof(AsmWalkResult, range) == 8 &&
              offsetof(AsmWalkResult, low) == 12 && offsetof(AsmWalkResult, bitCounter) == 16 &&
              offsetof(AsmWalkResult, count) == 20 && offsetof(AsmWalkResult, out) == 24 &&
              offsetof(AsmWalkResult, q) == 32);
// The walk steps through a run of these entries by a fixed 24 bytes: it copies block, nonZero and
// endBase to their places on the stack, adds 24 to the entry pointer and stops once that pointer
// reaches the run's end. The last member, first, lies at offset 20; the assembly never reads it,
// but it counts in the size. endBase is loaded as 32 bits, has the last coded scan position added
// (0 at a block's start) and is cut to ten bits, so an endBase of 1020 after position 10 gives
// end-flag context 1030 & 1023 = 6. A member added or reordered needs new offsets in QV_WALK too.
static_assert(sizeof(AcRunBlock) == 24 && offsetof(AcRunBlock, block) == 0 &&
              offsetof(AcRunBlock, nonZero) == 8 && offsetof(AcRunBlock, endBase) == 16);
// These sums are the QV_EX, QV_LL, QV_NR, QV_DB and QV_CR values set again by hand in the
// assembly, so a change to the tables has to be made in both places. The first two take in 68 and
// the bias, since r10 holds the range log less the bias and can then index a row with no further
// addition. QV_HEAD uses a context's two counts as one 16-bit index into countRows, adds the
// signed row offset found there to the tables' address and reads both rows through it. rangeLog
// and doublings each span 256 bytes, enough for a range of 0 to 255.
static_assert(offsetof(ArithStepTables, exp) + 68 + kArithRangeLogBias == 2591 &&
              offsetof(ArithStepTables, lpsRangeLog) + 68 + kArithRangeLogBias == 3136 &&
              offsetof(ArithStepTables, rangeLog) == 3138 && offsetof(ArithStepTables, doublings) == 3394 &&
              offsetof(ArithStepTables, countRows) == 3650);
// One register, rbp, serves all three tables: for the coefficient it points at, (rbp) is the scan
// position, 64(rbp) the index into the block and 128(rbp) the flag that sends the walk straight to
// the sign. Only the distances between the tables matter, as the walk is handed the address of
// scan and not of the plan. It starts one entry before scan and moves by the zeros skipped plus
// one, so a mask whose lowest set bit is bit 2 lands on scan[2], raster[2] and magnitudeFree[2].
// Entries wider than a byte would break this stepping.
static_assert(offsetof(AcScanPlan, raster) - offsetof(AcScanPlan, scan) == 64 &&
              offsetof(AcScanPlan, magnitudeFree) - offsetof(AcScanPlan, scan) == 128);
// The DC routine sign-extends value and prediction from 16 bits before it subtracts, so their
// difference cannot overflow, and loads kind as a full 32-bit word. Value 5 with prediction 3
// gives a difference of 2, not above 2 * 5 + 1 = 11, so a zero goes to context 1023 and n = 3 is
// coded as one prefix zero, a one, one suffix bit and the sign. Value 0 with prediction -3 gives
// 3, above 1, so a one goes to context 1023 and n = |0| + 1 = 1 is coded alone, with no suffix or
// sign.
static_assert(offsetof(block_flags::DcJob, value) == 0 && offsetof(block_flags::DcJob, prediction) == 2 &&
              offsetof(block_flags::DcJob, kind) == 4 && sizeof(block_flags::DcJob) == 8);
// QV_STORE_CODER fills both result types, so these five fields must keep the offsets asserted for
// AsmWalkResult above. The macro leaves bytes 20 to 23 alone: the AC walk puts its decision count
// there and q at 32 by itself, while the DC routine writes neither. logRange and out are stored as
// 64-bit words, the other three as 32-bit ones. out may lie past the buffer's end, because the
// slow byte path moves the address on even where it stores nothing, so it has to be compared with
// the end before it is used as a length. An empty job list hands the incoming state back
// unchanged.
static_assert(offsetof(block_flags::DcJobsResult, logRange) == 0 && offsetof(block_flags::DcJobsResult, range) == 8 &&
              offsetof(block_flags::DcJobsResult, low) == 12 &&
              offsetof(block_flags::DcJobsResult, bitCounter) == 16 && offsetof(block_flags::DcJobsResult, out) == 24);

}  // namespace
}  // namespace qvcodec::ac_detail

// Registers through the walk:
//   r8d range, r9d low, r10 range log (less the bias), r11d bit counter,
//   rsi the step's tables, rdi the contexts, r13 the output address (the
//   block's non-zero mask still to walk, bit 0 the kept position after the
//   last coded, in an argument place; it is read once a coefficient), rbp the
//   plan's scan entry of the last coded, r15d q less 1 (once a
//   coefficient's run is set up: its scan position), r12 a context
//   pointer, r14d the run length or the magnitude; eax, edx, ebx, ecx the
//   step's own. A block's own words (its coefficients, its end context
//   base) are copied from its entry to their places on the stack.
// The step is ArithEncoderRun::StepX86's, with the byte path a shared
// routine (called: the walk owns its stack); in the AC walk the common
// byte's path is out of line after each step (QV_TAIL_R).
asm(R"qv(
    .pushsection .text
    .set QV_EX, 2591
    .set QV_LL, 3136
    .set QV_NR, 3138
    .set QV_DB, 3394
    .set QV_CR, 3650
    # The arguments past the sixth, above the six saved registers and the
    # return address; the contexts pointer is kept in logRange's place once
    # that is read, the scan entry before the plan's first in the bit
    # counter's.
    .set QV_IN, 56
    .set QV_CTX, QV_IN
    .set QV_SCAN, QV_IN + 8
    .set QV_BLOCK, QV_IN + 16
    .set QV_OUT, QV_IN + 24
    .set QV_END, QV_IN + 32
    .set QV_SEND, QV_IN + 40
    .set QV_EB, QV_IN + 48
    .set QV_X, QV_IN + 56
    .set QV_CNT, QV_IN + 64
    .set QV_SIGN, QV_IN + 72
    .set QV_RES, QV_IN + 80
    .set QV_BEND, QV_IN + 88
    .set QV_BATCH, QV_IN + 96
    .set QV_CUR, QV_IN + 104
    # The non-zero mask still to walk, once its register holds the output
    # address: an argument place, not the red zone below the stack. The
    # byte path's call never wrote there, but a call gives the callee the
    # red zone, so a memory checker takes the mask read after each call for
    # one it never saw written, and every decision after it for one taken
    # on that.
    .set QV_MASK, QV_IN + 112

.macro QV_HEAD addr
    movzwl \addr, %eax
    movswq QV_CR(%rsi,%rax,2), %rdx
    addq %rsi, %rdx
    movzbl QV_EX(%rdx,%r10), %ebx
    movzbl QV_LL(%rdx,%r10), %edx
    subl %ebx, %r8d
    movzbl QV_NR(%rsi,%r8), %r10d
    leal (%r9,%r8), %ecx
.endm

.macro QV_SELECT cc
    cmov\cc\()l %edx, %r10d
    cmov\cc\()l %ecx, %r9d
    cmov\cc\()l %ebx, %r8d
.endm

# The doublings where no byte leaves; one that leaves branches to .Lqy n,
# out of line, which comes back to .Lqd n.
.macro QV_DOUBLE n
    movzbl QV_DB(%rsi,%r8), %ecx
    addl %ecx, %r11d
    jns .Lqy\n
    shll %cl, %r8d
    shll %cl, %r9d
.Lqd\n:
.endm

# The doublings; a byte that leaves goes out of line.
.macro QV_TAIL n
    QV_DOUBLE \n
    .subsection 1
.Lqy\n:
    call .Lqv_byte
    jmp .Lqd\n
    .previous
.endm

# The doublings with the output address in r13 (the AC walk), the byte
# path out of line after each step rather than called: the range takes
# its doublings as where no byte leaves, off the byte's own work, and the
# output address needs no load and store a byte. At or past the end, and
# where the clamp cuts, the shared byte path's loop.
.macro QV_TAIL_R n
    QV_DOUBLE \n
    .subsection 1
.Lqy\n:
    movl %r8d, %edx
    shll %cl, %r8d
    subl %r11d, %ecx
    shll %cl, %edx
    shll %cl, %r9d
    movl %r9d, %ebx
    andl $0xFFFFFF, %ebx
    leal (%rbx,%rdx), %eax
    cmpl $0xFFFFFF, %eax
    ja .Lqc\n
    cmpq QV_END(%rsp), %r13
    jae .Lqc\n
    shrl $24, %r9d
    movb %r9b, (%r13)
    incq %r13
    movl %r11d, %ecx
    shll %cl, %ebx
    movl %ebx, %r9d
    subl $8, %r11d
    jmp .Lqd\n
.Lqc\n:
    movl %edx, %r8d
    movq %r13, QV_OUT(%rsp)
    call .Lqv_byte_slow
    movq QV_OUT(%rsp), %r13
    jmp .Lqd\n
    .previous
.endm

# The step's doublings: the AC walk's form where QV_OUTREG is set.
.macro QV_DOUBLINGS n
    .if QV_OUTREG
    QV_TAIL_R \n
    .else
    QV_TAIL \n
    .endif
.endm

# In the AC walk, the count row the context takes after a zero, asked for
# with eax its counts before the step: a zero moves the counts to another
# line of the 128 KB rows, which the context's next step (a block or more
# later) then missed in L1 about half the time, its lookup waiting on L2
# where a mispredicted branch had emptied the window ahead. A one stays in
# the line just read. The row past the table's end, where the zeros are at
# their limit, is only a hint.
.macro QV_NEXT_ROW
    .if QV_OUTREG
    prefetcht0 QV_CR+512(%rsi,%rax,2)
    .endif
.endm

# A count at its limit: both counts of the word in eax halved, the one
# that reached the limit set to 127 (top 0x7F00 or 0x7F), stored at addr.
.macro QV_HALVE_STORE addr, top
    shrl %eax
    andl $0x7F7F, %eax
    orl \top, %eax
    movw %ax, \addr
.endm

# A decision of constant bit 0 on the counts at addr.
.macro QV_STEP0 addr
    QV_HEAD "\addr"
    cmpb %al, %ah
    QV_SELECT c
    QV_NEXT_ROW
    addw $0x100, \addr
    jc .Lqh\@
.Lqb\@:
    QV_DOUBLINGS \@
    .subsection 1
.Lqh\@:
    movzwl \addr, %eax
    QV_HALVE_STORE "\addr", $0x7F00
    jmp .Lqb\@
    .previous
.endm

# A decision of constant bit 1.
.macro QV_STEP1 addr
    QV_HEAD "\addr"
    cmpb %al, %ah
    QV_SELECT nc
    addb $1, \addr
    jc .Lqh\@
.Lqb\@:
    QV_DOUBLINGS \@
    .subsection 1
.Lqh\@:
    movzwl \addr, %eax
    QV_HALVE_STORE "\addr", $0x7F
    jmp .Lqb\@
    .previous
.endm

# A decision on the counts at disp(base) whose bit's negation is in nb
# (nb32 and nb64 name the one register): added to the mask (all ones when
# the zeros are the fewer) the bit gives zero exactly for the more probable
# outcome, and disp + 1 + nb is the coded bit's count.
.macro QV_STEPN disp, base, nb32, nb64
    QV_HEAD \disp(\base)
    QV_NEXT_ROW
    cmpb %al, %ah
    sbbl %eax, %eax
    subl \nb32, %eax
    QV_SELECT nz
    addb $1, \disp+1(\base,\nb64)
    jc .Lqh\@
.Lqb\@:
    QV_DOUBLINGS \@
    .subsection 1
.Lqh\@:
    movzwl \disp(\base), %eax
    shrl %eax
    andl $0x7F7F, %eax
    movw %ax, \disp(\base)
    movb $0x7F, \disp+1(\base,\nb64)
    jmp .Lqb\@
    .previous
.endm

# The coder's state into a result at rax (the layout both results share:
# range log 0, range 8, low 12, bit counter 16, output address 24); rdx is
# the only other register written.
.macro QV_STORE_CODER
    movq %r10, 0(%rax)
    movl %r8d, 8(%rax)
    movl %r9d, 12(%rax)
    movl %r11d, 16(%rax)
    movq QV_OUT(%rsp), %rdx
    movq %rdx, 24(%rax)
.endm

# The six registers the walks keep saved on entry, and back with the return.
.macro QV_PUSH_SAVED
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
.endm

.macro QV_POP_RETURN
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    ret
.endm

    .type qv_ac_walk_byte, @function
# A byte leaves (ArithEncoderRun::ByteLeaves): ecx the doublings, r11d the
# bit counter with them added, range and low before them.
    .p2align 4
.Lqv_byte:
qv_ac_walk_byte:
    subl %r11d, %ecx
    shll %cl, %r9d
    shll %cl, %r8d
    movl %r9d, %ebx
    andl $0xFFFFFF, %ebx
    movl $0xFFFFFF, %eax
    subl %ebx, %eax
    cmpl %eax, %r8d
    ja .Lqv_byte_slow
    movq QV_OUT+8(%rsp), %rdx
    cmpq QV_END+8(%rsp), %rdx
    jae .Lqv_byte_slow
    shrl $24, %r9d
    movb %r9b, (%rdx)
    incq %rdx
    movq %rdx, QV_OUT+8(%rsp)
    movl %r11d, %ecx
    shll %cl, %r8d
    shll %cl, %ebx
    movl %ebx, %r9d
    subl $8, %r11d
    ret
# The clamp cuts or the buffer is full: the byte path's loop, range and
# low at the byte boundary.
.Lqv_byte_slow:
    movl $-8, %r11d
    movq QV_OUT+8(%rsp), %rdx
    cmpq QV_END+8(%rsp), %rdx
    jae 1f
    movl %r9d, %eax
    shrl $24, %eax
    movb %al, (%rdx)
1:
    incq %rdx
    movq %rdx, QV_OUT+8(%rsp)
    andl $0xFFFFFF, %r9d
    movl $0xFFFFFF, %eax
    subl %r9d, %eax
    cmpl %r8d, %eax
    cmovbl %eax, %r8d
    # A range of zero takes eight doublings, a whole byte, as the C++ loop.
    movl $8, %ecx
    testl %r8d, %r8d
    jz 2f
    movzbl QV_DB(%rsi,%r8), %ecx
    movzbl QV_NR(%rsi,%r8), %r10d
    shll %cl, %r8d
    shll %cl, %r9d
    addl %ecx, %r11d
    ret
2:
    shll %cl, %r9d
    jmp .Lqv_byte_slow
    .size qv_ac_walk_byte, .-qv_ac_walk_byte

# A run of blocks: gen 3 or 5, t the run threshold. After each block, where
# the decisions since the last room check reach the batch, the room is
# checked; fewer than 4 bytes left end the run (returns 1, else 0).
.macro QV_WALK name, gen, t
    .globl \name
    .hidden \name
    .type \name, @function
    .p2align 5
\name:
    QV_PUSH_SAVED
    movq QV_IN(%rsp), %r10
    movl QV_IN+8(%rsp), %r11d
    movq %rdi, QV_CTX(%rsp)
    decq %rdx
    movq %rdx, QV_SCAN(%rsp)
    movq %rcx, %rax
    movq QV_OUT(%rsp), %r13
.Lblk\@:
    movq (%rax), %rdx
    movq %rdx, QV_BLOCK(%rsp)
    movq 8(%rax), %rcx
    movq %rcx, QV_MASK(%rsp)
    movl 16(%rax), %edx
    movl %edx, QV_EB(%rsp)
    addq $24, %rax
    movq %rax, QV_CUR(%rsp)
    movq QV_SCAN(%rsp), %rbp
    xorl %r15d, %r15d
    testq %rcx, %rcx
    jz .Lend\@
.Lcoef\@:
    # j, the kept zeros before the next coefficient; its end flag, and
    # its decisions counted but for the magnitude's.
    movq QV_MASK(%rsp), %rax
    bsfq %rax, %rcx
    shrq %cl, %rax
    shrq $1, %rax
    movq %rax, QV_MASK(%rsp)
    leaq 1(%rbp,%rcx), %rbp
    movl %ecx, %r14d
    leal 3(%rcx), %eax
    addl %eax, QV_CNT(%rsp)
    movl QV_EB(%rsp), %r12d
    addl %r15d, %r12d
    andl $1023, %r12d
    QV_STEP0 "(%rdi,%r12,2)"
    # The run's zero bins from context 2 q: the first t on the odd
    # contexts, unrolled, the rest on the even ones.
    leaq 4(%rdi,%r15,4), %r12
    movzbl (%rbp), %r15d
    testl %r14d, %r14d
    jz .Lo0\@
    QV_STEP0 2(%r12)
    cmpl $1, %r14d
    je .Lo1\@
    QV_STEP0 6(%r12)
    .if \t == 3
    cmpl $2, %r14d
    je .Lo2\@
    QV_STEP0 10(%r12)
    .endif
    addq $(4*\t), %r12
    subl $\t, %r14d
    jz .Lre\@
.Lz\@:
    QV_STEP0 (%r12)
    addq $4, %r12
    decl %r14d
    jnz .Lz\@
    jmp .Lre\@
    .if \t == 3
.Lo2\@:
    addq $4, %r12
    .endif
.Lo1\@:
    addq $4, %r12
.Lo0\@:
    addq $2, %r12
.Lre\@:
    # The run's end, unless the coefficient is at the extent's last place.
    cmpl QV_X(%rsp), %r15d
    je .Lnore\@
    QV_STEP1 (%r12)
.Lmag\@:
    movzbl 64(%rbp), %eax
    movq QV_BLOCK(%rsp), %rdx
    # Generation 5's coefficient sign-extended, for its magnitude below;
    # the sign step reads bit 15 alone.
    .if \gen == 3
    movzwl (%rdx,%rax,2), %r14d
    .else
    movswl (%rdx,%rax,2), %r14d
    .endif
    movl %r14d, QV_SIGN(%rsp)
    cmpb $0, 128(%rbp)
    jne .Lsign\@
    incl QV_CNT(%rsp)
    # r12 walks the suffix contexts from 1000, r15 the distance from them
    # to the prefix contexts of this position.
    .if \gen == 3
    andl $0x1FF, %r14d
    leaq -93(%r15), %r15
    shlq $4, %r15
    .else
    # |v| (-v where that is not negative), fifteen bits of it; 24 bytes a
    # scan position from context 256 on.
    movl %r14d, %eax
    negl %eax
    cmovnsl %eax, %r14d
    andl $0x7FFF, %r14d
    leaq (%r15,%r15,2), %r15
    leaq -1488(,%r15,8), %r15
    .endif
    leaq 2000(%rdi), %r12
    cmpl $1, %r14d
    jbe .Lpend\@
.Lpre\@:
    QV_STEP0 "(%r12,%r15)"
    # The suffix bit shifted out, negated.
    shrl %r14d
    sbbq %rdi, %rdi
    QV_STEPN 0, %r12, %edi, %rdi
    addl $2, QV_CNT(%rsp)
    addq $2, %r12
    cmpl $1, %r14d
    ja .Lpre\@
    movq QV_CTX(%rsp), %rdi
.Lpend\@:
    QV_STEP1 "(%r12,%r15)"
    movzbl (%rbp), %r15d
.Lsign\@:
    movzwl QV_SIGN(%rsp), %r14d
    shrl $15, %r14d
    negq %r14
    QV_STEPN 2046, %rdi, %r14d, %r14
    cmpq $0, QV_MASK(%rsp)
    jne .Lcoef\@
.Lend\@:
    # The end flag after the last coefficient, where kept places remain.
    incq %rbp
    cmpq QV_SEND(%rsp), %rbp
    jae .Lnext\@
    movl QV_EB(%rsp), %r12d
    addl %r15d, %r12d
    andl $1023, %r12d
    QV_STEP1 "(%rdi,%r12,2)"
    incl QV_CNT(%rsp)
.Lnext\@:
    # The room check at a batch point; the room is signed, as the output
    # may have passed its end.
    xorl %ecx, %ecx
    movl QV_CNT(%rsp), %eax
    cmpl QV_BATCH(%rsp), %eax
    jl .Lmore\@
    movl %ecx, QV_CNT(%rsp)
    movq QV_END(%rsp), %rax
    subq %r13, %rax
    cmpq $4, %rax
    setl %cl
    jl .Lout\@
.Lmore\@:
    movq QV_CUR(%rsp), %rax
    cmpq QV_BEND(%rsp), %rax
    jb .Lblk\@
.Lout\@:
    movq %r13, QV_OUT(%rsp)
    movq QV_RES(%rsp), %rax
    QV_STORE_CODER
    movl QV_CNT(%rsp), %edx
    movl %edx, 20(%rax)
    leal 1(%r15), %edx
    movl %edx, 32(%rax)
    movl %ecx, %eax
    QV_POP_RETURN
    .subsection 1
.Lnore\@:
    decl QV_CNT(%rsp)
    jmp .Lmag\@
    .previous
    .size \name, .-\name
.endm

    .set QV_OUTREG, 1
    QV_WALK qv_ac_walk_gen3_t3, 3, 3
    QV_WALK qv_ac_walk_gen3_t2, 3, 2
    QV_WALK qv_ac_walk_gen5_t3, 5, 3
    QV_WALK qv_ac_walk_gen5_t2, 5, 2

# The DC routine's own forms of QV_STEP1 and QV_STEPN: the counts grown in
# a register and stored as a word. A job codes the contexts the job before
# coded a few decisions earlier (the escape flag, the prefix's first
# places, the first suffix bits), and a word read of counts a byte add has
# just grown cannot take the store forwarded: it waits for the store to
# drain, on the range's path. The byte that wraps is the coded bit's, as
# in the memory forms, so their limit paths halve the same counts.
.macro QV_DC_STEP1W addr
    QV_HEAD "\addr"
    cmpb %al, %ah
    QV_SELECT nc
    addb $1, %al
    movw %ax, \addr
    jc .Lqh\@
.Lqb\@:
    QV_TAIL \@
    .subsection 1
.Lqh\@:
    QV_HALVE_STORE "\addr", $0x7F
    jmp .Lqb\@
    .previous
.endm

# As QV_STEPN on the counts at (base), with s16/s32/s64 a scratch register: the
# bit's count grows by its place (1 for a one, 256 for a zero: 256 + 255 nb),
# a one's carry out of the low byte reaching the high one, so a count at its
# limit halves the counts from before the add.
.macro QV_DC_STEPNW base, nb32, nb64, s16, s32, s64
    QV_HEAD (\base)
    movl %eax, \s32
    cmpb %al, %ah
    sbbl %eax, %eax
    subl \nb32, %eax
    QV_SELECT nz
    imull $255, \nb32, %ecx
    leal 256(\s64,%rcx), \s32
    movw \s16, (\base)
    cmpb $0, 1(\base,\nb64)
    je .Lqh\@
.Lqb\@:
    QV_TAIL \@
    .subsection 1
.Lqh\@:
    subl %ecx, \s32
    subl $256, \s32
    shrl \s32
    andl $0x7F7F, \s32
    movw \s16, (\base)
    movb $0x7F, 1(\base,\nb64)
    jmp .Lqb\@
    .previous
.endm

# The intra DC section's decisions from jobs noted beforehand (a DC, its
# prediction and kind), PutDcDifference's for each in turn: the registers
# as in the AC walk but rbp the job, r12 a context pointer, r14d n still to
# code (its implied top bit ends the suffix), r15d the prefix's zeros to
# go (past the prefix the suffix and sign steps' scratch), r13 a bit's
# negation; the jobs' end where the ninth argument was, the
# sign's context and bit where the thirteenth.
    .set QV_OUTREG, 0
    .set QV_DCEND, QV_IN + 16
    .set QV_DCRES, QV_IN + 40
    .set QV_DCSIGN, QV_IN + 48
    .globl qv_dc_code_jobs
    .hidden qv_dc_code_jobs
    .type qv_dc_code_jobs, @function
    .p2align 5
qv_dc_code_jobs:
    QV_PUSH_SAVED
    movq %rdx, %rbp
    movq %rcx, QV_DCEND(%rsp)
    movq QV_IN(%rsp), %r10
    movl QV_IN+8(%rsp), %r11d
    cmpq %rcx, %rbp
    jae .Ldc_out
.Ldc_job:
    # d in r14d, |d| in ecx, |value| in ebx.
    movswl (%rbp), %eax
    movswl 2(%rbp), %edx
    movl %eax, %r14d
    subl %edx, %r14d
    movl %r14d, %ecx
    negl %ecx
    cmovsl %r14d, %ecx
    movl %eax, %ebx
    negl %ebx
    cmovsl %eax, %ebx
    leal 1(%rbx,%rbx), %r15d
    cmpl %r15d, %ecx
    ja .Ldc_escape
    # Against the prediction: group 4 kind + 2 (prediction < 0), n = |d| + 1.
    shrl $31, %r14d
    movb %r14b, QV_DCSIGN+2(%rsp)
    leal 1(%rcx), %r14d
    shrl $31, %edx
    movl 4(%rbp), %r12d
    leal (%rdx,%r12,2), %r12d
    addl %r12d, %r12d
    movl $1022, %ecx
    subl %r12d, %ecx
    movw %cx, QV_DCSIGN(%rsp)
    QV_STEP0 "2046(%rdi)"
.Ldc_prefix:
    bsrl %r14d, %r15d
    shll $4, %r12d
    leaq (%rdi,%r12,2), %r12
    testl %r15d, %r15d
    jz .Ldc_short
.Ldc_zero:
    QV_STEP0 (%r12)
    addq $2, %r12
    decl %r15d
    jnz .Ldc_zero
    QV_DC_STEP1W (%r12)
    leaq 1024(%rdi), %r12
.Ldc_suffix:
    shrl %r14d
    sbbq %r13, %r13
    QV_DC_STEPNW %r12, %r13d, %r13, %r15w, %r15d, %r15
    addq $2, %r12
    cmpl $1, %r14d
    ja .Ldc_suffix
    movzwl QV_DCSIGN(%rsp), %r12d
    leaq (%rdi,%r12,2), %r12
    movzbl QV_DCSIGN+2(%rsp), %r13d
    negq %r13
    QV_DC_STEPNW %r12, %r13d, %r13, %r15w, %r15d, %r15
    addq $8, %rbp
    cmpq QV_DCEND(%rsp), %rbp
    jb .Ldc_job
    jmp .Ldc_out
# A difference of zero: the prefix's one alone.
.Ldc_short:
    QV_DC_STEP1W (%r12)
    addq $8, %rbp
    cmpq QV_DCEND(%rsp), %rbp
    jb .Ldc_job
.Ldc_out:
    movq QV_DCRES(%rsp), %rax
    QV_STORE_CODER
    QV_POP_RETURN
# Coded against no prediction (rare): group 4 kind + 1, n = |value| + 1.
# Past the return rather than in the cold subsection, which the step's own
# cold paths cannot nest in.
.Ldc_escape:
    shrl $31, %eax
    movb %al, QV_DCSIGN+2(%rsp)
    leal 1(%rbx), %r14d
    movl 4(%rbp), %r12d
    leal 1(,%r12,4), %r12d
    movl $1022, %ecx
    subl %r12d, %ecx
    movw %cx, QV_DCSIGN(%rsp)
    QV_DC_STEP1W "2046(%rdi)"
    jmp .Ldc_prefix
    .size qv_dc_code_jobs, .-qv_dc_code_jobs

    .purgem QV_WALK
    .purgem QV_DC_STEP1W
    .purgem QV_DC_STEPNW
    .purgem QV_PUSH_SAVED
    .purgem QV_POP_RETURN
    .purgem QV_STORE_CODER
    .purgem QV_STEPN
    .purgem QV_STEP1
    .purgem QV_STEP0
    .purgem QV_NEXT_ROW
    .purgem QV_DOUBLINGS
    .purgem QV_TAIL_R
    .purgem QV_TAIL
    .purgem QV_SELECT
    .purgem QV_HEAD
    .popsection
)qv");

#endif
