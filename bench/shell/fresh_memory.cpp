// What first-touching fresh memory costs on this machine, the floor under any figure that creates
// large buffers (a page's 1M-element array is ~4 MiB of new memory). Prints the median of 9.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    constexpr std::size_t kSize = 4u << 20;
    using Ms = std::chrono::duration<double, std::milli>;
    std::vector<double> fresh, again;
    for (int i = 0; i < 9; ++i) {
        auto* p = static_cast<char*>(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (p == MAP_FAILED) return 1;
        auto t0 = std::chrono::steady_clock::now();
        std::memset(p, 1, kSize);
        auto t1 = std::chrono::steady_clock::now();
        std::memset(p, 2, kSize);
        auto t2 = std::chrono::steady_clock::now();
        munmap(p, kSize);
        fresh.push_back(Ms(t1 - t0).count());
        again.push_back(Ms(t2 - t1).count());
    }
    std::sort(fresh.begin(), fresh.end());
    std::sort(again.begin(), again.end());
    std::printf("4 MiB of fresh memory: median %.2f ms to first touch, %.2f ms to write again (n=9)\n",
                fresh[4], again[4]);
    return 0;
}
