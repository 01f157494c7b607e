#include <cstdio>

int main(int, char **argv)
{
    printf("%s: not available in this build\n", argv[0]);
    return 1;
}
