/* kbxhost.h beside the C library's usual headers, in either order (KBX_FIRST
 * puts it first): nothing it declares may clash with theirs. <search.h>'s
 * ENTRY is a type; the library's entry point is kbx_entry here. */
#ifdef KBX_FIRST
#include "kbxboard.h"
#include "kbxhost.h"
#endif

#include <curses.h>
#include <search.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef KBX_FIRST
#include "kbxboard.h"
#include "kbxhost.h"
#endif

int kbx_system_headers_entry(void);

int kbx_system_headers_entry(void)
{
    ENTRY item;
    item.key = NULL;
    item.data = NULL;
    return (int)(kbx_entry + (item.key == NULL) + (uint32_t)getpid() % 1u + (uint32_t)strlen(kbx_version()) % 1u);
}

/* The version macros are numbers a preprocessor can compare (an empty one,
 * as "1.0" once gave the patch, fails here). */
#if !(KBX_VERSION_MAJOR >= 0 && KBX_VERSION_MINOR >= 0 && KBX_VERSION_PATCH >= 0)
#error "the version macros are not numbers"
#endif
