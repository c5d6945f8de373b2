// Preloaded into a measured program (LD_PRELOAD), so that the program itself
// needs no benchmark mode. It marks frames where the program calls
// glfwSwapBuffers and counts heap allocations, telling apart those made
// directly by the main executable's own code. Settings come from the
// environment:
//   BENCH_OUT            file the results line is written to
//   BENCH_SECONDS        end the run this long after the first frame
//   BENCH_ALLOC_FROM     frame at which the allocation count window opens (50)
//   BENCH_CALLGRIND_FROM, BENCH_CALLGRIND_FRAMES
//                        under callgrind: collect over this window of frames,
//                        dump, and end the run
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

struct GLFWwindow;

// glibc's own allocator entry points, which the wrappers below forward to.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t nmemb, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::atomic<long> all_allocations{0};
std::atomic<long> own_allocations{0};
uintptr_t program_begin = 0;
uintptr_t program_end = 0;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double started = now();

long setting(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr ? std::atol(text) : fallback;
}

void count(const void* caller)
{
    all_allocations.fetch_add(1, std::memory_order_relaxed);
    const auto address = reinterpret_cast<uintptr_t>(caller);
    if (address >= program_begin && address < program_end)
        own_allocations.fetch_add(1, std::memory_order_relaxed);
}

// The address range of the main executable's loaded segments.
int find_program(dl_phdr_info* info, size_t /*size*/, void* /*data*/)
{
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        low = start < low ? start : low;
        high = start + segment.p_memsz > high ? start + segment.p_memsz : high;
    }
    program_begin = low;
    program_end = high;
    return 1; // the first object is the executable
}

__attribute__((constructor)) void find_program_at_load()
{
    started = now();
    dl_iterate_phdr(find_program, nullptr);
}

struct Window {
    long frame = 0;
    double time = 0;
    long all = 0;
    long own = 0;
};

Window mark(long frame)
{
    return {frame, now(), all_allocations.load(), own_allocations.load()};
}

[[noreturn]] void finish(double first_frame, const Window& from, const Window& to)
{
    std::fflush(nullptr); // the program's own buffered output, which _exit would drop
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto frames = static_cast<double>(to.frame - from.frame);
    char line[512];
    const int length = std::snprintf(
        line, sizeof line,
        "startup_ms=%.2f frames=%ld frame_ms=%.4f allocs_per_frame=%.3f "
        "own_allocs_per_frame=%.3f own_allocs_before=%ld peak_rss_kib=%ld\n",
        (first_frame - started) * 1000.0, to.frame, (to.time - from.time) * 1000.0 / frames,
        static_cast<double>(to.all - from.all) / frames,
        static_cast<double>(to.own - from.own) / frames, from.own, usage.ru_maxrss);
    if (const char* path = std::getenv("BENCH_OUT")) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0 && length > 0) {
            (void)!write(fd, line, static_cast<size_t>(length));
            close(fd);
        }
    }
    _exit(0);
}

void on_frame()
{
    static long frame = 0;
    static double first_frame = 0;
    static Window from;
    static const long seconds = setting("BENCH_SECONDS", 0);
    static const long alloc_from = setting("BENCH_ALLOC_FROM", 50);
    static const long callgrind_from = setting("BENCH_CALLGRIND_FROM", 0);
    static const long callgrind_frames = setting("BENCH_CALLGRIND_FRAMES", 0);

    ++frame;
    if (frame == 1)
        first_frame = now();
    if (callgrind_frames > 0) {
        if (frame == callgrind_from) {
            from = mark(frame);
            CALLGRIND_ZERO_STATS;
            CALLGRIND_TOGGLE_COLLECT;
        } else if (frame == callgrind_from + callgrind_frames) {
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS;
            finish(first_frame, from, mark(frame));
        }
        return;
    }
    if (frame == alloc_from)
        from = mark(frame);
    if (seconds > 0 && frame > alloc_from && now() - first_frame >= static_cast<double>(seconds))
        finish(first_frame, from, mark(frame));
}

} // namespace

extern "C" {

void glfwSwapBuffers(GLFWwindow* window)
{
    using Swap = void (*)(GLFWwindow*);
    static const auto real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    real(window);
    on_frame();
}

void* malloc(size_t size)
{
    count(__builtin_return_address(0));
    return __libc_malloc(size);
}

void* calloc(size_t nmemb, size_t size)
{
    count(__builtin_return_address(0));
    return __libc_calloc(nmemb, size);
}

void* realloc(void* ptr, size_t size)
{
    count(__builtin_return_address(0));
    return __libc_realloc(ptr, size);
}

void* memalign(size_t alignment, size_t size)
{
    count(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    count(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** memptr, size_t alignment, size_t size)
{
    count(__builtin_return_address(0));
    *memptr = __libc_memalign(alignment, size);
    return *memptr != nullptr ? 0 : 12; // ENOMEM
}

} // extern "C"

// The program's own new goes through here, so that its caller is the
// program's code rather than libstdc++.
void* operator new(size_t size)
{
    count(__builtin_return_address(0));
    void* p = __libc_malloc(size != 0 ? size : 1);
    if (p == nullptr)
        std::abort();
    return p;
}

void* operator new[](size_t size)
{
    count(__builtin_return_address(0));
    void* p = __libc_malloc(size != 0 ? size : 1);
    if (p == nullptr)
        std::abort();
    return p;
}

// Their partners: the blocks come from glibc's malloc either way.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t /*size*/) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t /*size*/) noexcept
{
    std::free(p);
}
