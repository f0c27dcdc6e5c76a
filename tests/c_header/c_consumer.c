/* Proves that kbxhost.h is plain C and that a C program links libkbxhost. */
#include "kbxhost.h"

int main(void)
{
    MSGS s = NO_ERR;
    const char *t = Error_Strg(HOST_XMIT_ERR);
    kbx_set_port_io(NULL);
    (void)ports(0x378);
    return (s == NO_ERR && t != NULL) ? 0 : 1;
}
