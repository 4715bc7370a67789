/* A program of another project: reads the e-mail settings of the folder it
 * is given through the installed library and prints the server. */
#include <stdio.h>
#include <stdlib.h>
#include <swsetting/swsetting.h>

int main(void) {
    EmailSetting setting = {0};
    const int32_t status = readEmailSetting(&setting);
    if (status != SWSETTING_OK) {
        fprintf(stderr, "readEmailSetting: 0x%x\n", (unsigned)status);
        return 1;
    }
    printf("SMTPHost %s\n", setting.SMTPHost);
    return 0;
}
