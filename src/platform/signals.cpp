#include "signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace signals {

void OnTermination(std::function<void()> cleanUp) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, cleanUp = std::move(cleanUp)] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        if (cleanUp) cleanUp();
        // The default action, raised on this thread and let through here only.
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        raise(sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        for (;;) pause();  // not reached: the signal ends the process
    }).detach();
}

}  // namespace signals
