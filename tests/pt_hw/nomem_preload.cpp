// Preloaded into pt: a 1 MiB allocation fails, every other one is the C library's own.
#include <cerrno>
#include <cstddef>

extern "C" void *__libc_malloc(size_t size);

extern "C" void *malloc(size_t size)
{
    if (size == 1048576) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
