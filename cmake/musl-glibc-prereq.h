// libstdc++ asks for the glibc version; the musl build has none.
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
