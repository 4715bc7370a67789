/* A caller whose own default calling convention is stdcall (built with
 * -mrtd for x86): it calls exports of one, two and three arguments many
 * times through the public header and checks that its stack pointer is
 * where it was after every call. A header that declared no convention would
 * have this caller leave the arguments on the stack (stdcall expects the
 * callee to pop them, the cdecl exports do not): the check fails at the
 * first call, and the stack would overflow long before the last. */
#include <stdint.h>
#include <stdio.h>
#include <swsetting/swsetting.h>

/* The address of a local of a function called from main: where main's
 * stack pointer is at the call. */
static __attribute__((noinline)) uintptr_t stackMark(void) {
    volatile char local = 0;
    return (uintptr_t)&local;
}

int main(void) {
    const uintptr_t mark = stackMark();
    for (long call = 0; call < 200000; ++call) {
        /* Null records: each export returns at once, having taken its arguments. */
        const int32_t statuses[] = {
            readEmailSetting(NULL),
            readSwmgt(NULL, NULL),
            writeSwmgtDaemonStarttype(NULL, NULL, 0),
            readUserdb(NULL, NULL),
        };
        for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
            if (statuses[i] != SWSETTING_E_NULL_ARGUMENT) {
                fprintf(stderr, "call %ld: export %zu returned 0x%x\n", call, i,
                        (unsigned)statuses[i]);
                return 1;
            }
        }
        const uintptr_t now = stackMark();
        if (now != mark) {
            fprintf(stderr, "call %ld: the stack pointer moved by %ld bytes\n", call,
                    (long)(mark - now));
            return 1;
        }
    }
    puts("stack balanced");
    return 0;
}
