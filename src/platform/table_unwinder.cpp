#include "platform/table_unwinder.h"

#include <libunwind.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {
namespace {

static_assert(sizeof(unw_cursor_t) == 127 * sizeof(uint64_t));

constexpr uint64_t kWordBytes = 8;

// The few functions of libunwind's in-process ("remote") interface that a walk needs, looked up
// in the library loaded with RTLD_LOCAL.
struct Libunwind
{
    decltype(&unw_create_addr_space) createAddressSpace = nullptr;
    decltype(&unw_set_caching_policy) setCachingPolicy = nullptr;
    decltype(&unw_get_accessors) getAccessors = nullptr;
    unw_addr_space_t* localAddressSpace = nullptr;
    decltype(&unw_init_remote) initRemote = nullptr;
    decltype(&unw_get_reg) getRegister = nullptr;
    decltype(&unw_step) step = nullptr;
    unw_addr_space_t space = nullptr;
};

Libunwind gLibunwind;
std::atomic<bool> gReady{false};
std::once_flag gPrepared;

// libunwind's register numbers, in its order, as indices of our copy.
constexpr ProcessorContext::Register kRegisters[] = {
    ProcessorContext::Rax, ProcessorContext::Rdx, ProcessorContext::Rcx, ProcessorContext::Rbx,
    ProcessorContext::Rsi, ProcessorContext::Rdi, ProcessorContext::Rbp, ProcessorContext::Rsp,
    ProcessorContext::R8,  ProcessorContext::R9,  ProcessorContext::R10, ProcessorContext::R11,
    ProcessorContext::R12, ProcessorContext::R13, ProcessorContext::R14, ProcessorContext::R15,
    ProcessorContext::Rip,
};
static_assert(UNW_X86_64_RBP == 6 && UNW_X86_64_RSP == 7 && UNW_X86_64_RIP == 16);

const TableUnwinder& walkOf(void* argument)
{
    return *static_cast<const TableUnwinder*>(argument);
}

int findProcInfo(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* info, int needUnwindInfo, void* argument)
{
    // The loader's list of images gives the tables; their bytes are then read through our
    // accessors, with our argument.
    return gLibunwind.getAccessors(*gLibunwind.localAddressSpace)
        ->find_proc_info(space, ip, info, needUnwindInfo, argument);
}

void putUnwindInfo(unw_addr_space_t space, unw_proc_info_t* info, void* argument)
{
    gLibunwind.getAccessors(*gLibunwind.localAddressSpace)->put_unwind_info(space, info, argument);
}

int noDynamicInfo(unw_addr_space_t, unw_word_t*, void*)
{
    return -UNW_ENOINFO;
}

int accessMemory(unw_addr_space_t, unw_word_t address, unw_word_t* value, int write, void* argument)
{
    if (write != 0)
        return -UNW_EINVAL;
    uint64_t word = 0;
    if (!walkOf(argument).readWord(address, word))
        return -UNW_EINVAL;
    *value = word;
    return 0;
}

int accessRegister(unw_addr_space_t, unw_regnum_t number, unw_word_t* value, int write, void* argument)
{
    uint64_t word = 0;
    if (write != 0 || !walkOf(argument).registerValue(number, word))
        return -UNW_EBADREG;
    *value = word;
    return 0;
}

int noFloatingPointRegisters(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*)
{
    return -UNW_EBADREG;
}

int noResume(unw_addr_space_t, unw_cursor_t*, void*)
{
    return -UNW_EINVAL;
}

template <typename Function>
bool lookUp(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

void load()
{
    // Never unloaded: the walk may run at any later time.
    void* library = ::dlopen("libunwind-x86_64.so.8", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return;
    Libunwind& l = gLibunwind;
    if (!lookUp(library, "_Ux86_64_create_addr_space", l.createAddressSpace)
        || !lookUp(library, "_Ux86_64_set_caching_policy", l.setCachingPolicy)
        || !lookUp(library, "_Ux86_64_get_accessors", l.getAccessors)
        || !lookUp(library, "_Ux86_64_local_addr_space", l.localAddressSpace)
        || !lookUp(library, "_Ux86_64_init_remote", l.initRemote) || !lookUp(library, "_Ux86_64_get_reg", l.getRegister)
        || !lookUp(library, "_Ux86_64_step", l.step))
        return;
    static unw_accessors_t accessors{&findProcInfo,   &putUnwindInfo,            &noDynamicInfo, &accessMemory,
                                     &accessRegister, &noFloatingPointRegisters, &noResume,      nullptr};
    l.space = l.createAddressSpace(&accessors, 0);
    if (l.space == nullptr)
        return;
    // No cache: it would take a lock of libunwind's on every step.
    l.setCachingPolicy(l.space, UNW_CACHE_NONE);
    gReady.store(true, std::memory_order_release);
}

// A word of this process read through the kernel: an address that is not mapped is an error,
// not a fault. Where that call is refused (a filter forbids it), the bounds alone guard the read.
bool readThroughKernel(uint64_t address, uint64_t& value) noexcept
{
    static std::atomic<bool> refused{false};
    if (!refused.load(std::memory_order_relaxed)) {
        iovec local{&value, sizeof value};
        iovec remote{reinterpret_cast<void*>(address), sizeof value};
        if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof value))
            return true;
        if (errno != EPERM && errno != ENOSYS)
            return false;
        refused.store(true, std::memory_order_relaxed);
    }
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return true;
}

} // namespace

bool prepareTableUnwinding() noexcept
{
    std::call_once(gPrepared, &load);
    return gReady.load(std::memory_order_acquire);
}

bool TableUnwinder::start(const ProcessorContext& context, bool pcIsReturnAddress, uint64_t stackLow,
                          uint64_t stackHigh, ImageAddressCheck inImage) noexcept
{
    if (!gReady.load(std::memory_order_acquire) || inImage == nullptr || context.pc() == 0)
        return false;
    context_ = context;
    stackLow_ = stackLow;
    stackHigh_ = stackHigh;
    inImage_ = inImage;
    returnAddress_ = pcIsReturnAddress;
    atFirstFrame_ = true;
    return gLibunwind.initRemote(reinterpret_cast<unw_cursor_t*>(cursor_), gLibunwind.space, this) == 0;
}

uint64_t TableUnwinder::pc() const noexcept
{
    if (atFirstFrame_)
        return context_.pc();
    unw_word_t value = 0;
    gLibunwind.getRegister(const_cast<unw_cursor_t*>(reinterpret_cast<const unw_cursor_t*>(cursor_)), UNW_REG_IP, &value);
    return value;
}

uint64_t TableUnwinder::sp() const noexcept
{
    unw_word_t value = 0;
    gLibunwind.getRegister(const_cast<unw_cursor_t*>(reinterpret_cast<const unw_cursor_t*>(cursor_)), UNW_REG_SP, &value);
    return value;
}

int TableUnwinder::step() noexcept
{
    const int result = gLibunwind.step(reinterpret_cast<unw_cursor_t*>(cursor_));
    atFirstFrame_ = false;
    return result;
}

bool TableUnwinder::readWord(uint64_t address, uint64_t& value) const noexcept
{
    if (address % kWordBytes != 0)
        return false;
    const bool onStack = address >= stackLow_ && address < stackHigh_ && stackHigh_ - address >= kWordBytes;
    // An aligned word never crosses a page, so one inside an image is mapped with it, or the
    // kernel says otherwise.
    if (!onStack && !inImage_(address))
        return false;
    return readThroughKernel(address, value);
}

bool TableUnwinder::registerValue(int libunwindRegister, uint64_t& value) const noexcept
{
    if (libunwindRegister < 0 || libunwindRegister > UNW_X86_64_RIP)
        return false;
    value = context_.registers[kRegisters[libunwindRegister]];
    // A return address is looked up at the call before it: after a call that never returns, the
    // address itself may already lie in the next function.
    if (libunwindRegister == UNW_X86_64_RIP && returnAddress_)
        value -= 1;
    return true;
}

} // namespace platform
