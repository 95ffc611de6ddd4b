// A program that only knows the installed vossel package.
#include <vossel.h>

#include <cstdio>
#include <cstring>

int main()
{
    unsigned char text[] = "123456789";
    const unsigned int fcs = FCSCalculate(text, 9);
    const char* timeout = TargetStrError(TARGET_ERR_TIMEOUT);
    std::printf("FCS 0x%06X, -999 \"%s\"\n", fcs, timeout);
    if (fcs != 0xCB864E)
        return 1;
    if (std::strcmp(timeout, TargetStrError(12345)) == 0)
        return 2;
    return 0;
}
