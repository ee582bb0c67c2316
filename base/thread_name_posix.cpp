// NameThisThread on Linux: the kernel's name of the thread (comm), 15
// characters at most.
#include "base/thread_name.h"

#include <cstring>
#include <pthread.h>

void NameThisThread(const char* name)
{
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
}
