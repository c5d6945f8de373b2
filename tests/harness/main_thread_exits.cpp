// A process whose main thread ends while another thread runs on, as a
// program's does when it exits through a library that keeps threads (a
// renderer's) alive: its /proc entry then reads as a zombie's.
#include <chrono>
#include <pthread.h>
#include <thread>

int main()
{
    std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(60)); }).detach();
    pthread_exit(nullptr);
}
