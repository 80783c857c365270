/*
 * Checks how loaded modules are recorded and how a code address is turned into a module name, an
 * offset and a build GUID. Some tests use the process-wide registry and compare it with real
 * libraries, which they load and unload through dlopen and dlclose; each such change is followed
 * by refresh() before the next lookup. Others fill a registry of their own, or call the naming and
 * text helpers directly with made-up modules. Because the process-wide registry outlives a test,
 * those that load a library close it and refresh again at the end.
 */
#include "diagnostics/crash/module_registry.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

[[gnu::noinline]] int functionOfThisProgram()
{
    return 7;
}

bool isBuildGuid(const char* text)
{
    // \A and \z tie the match to the whole text; $ would also accept a newline after the 32
    // digits.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9A-F]{32}\\z"));
    return pattern.match(QString::fromLatin1(text)).hasMatch();
}

// The registry's answer for an address next to what the loader says about it.
void expectMappedLikeTheLoader(const void* code, const char* expectedName)
{
    Dl_info loader{};
    // A fatal assertion returns from this helper alone, so the calling test goes on to its next
    // statement.
    ASSERT_NE(dladdr(code, &loader), 0);
    const auto address = reinterpret_cast<uint64_t>(code);
    const crash::ModuleLookup lookup = crash::lookupModule(crash::moduleRegistry(), address);
    ASSERT_TRUE(lookup.mapped) << expectedName;
    EXPECT_STREQ(lookup.name, expectedName);
    EXPECT_EQ(lookup.address, address);
    EXPECT_EQ(lookup.rva, address - reinterpret_cast<uint64_t>(loader.dli_fbase));
    EXPECT_TRUE(isBuildGuid(lookup.pdbGuid)) << lookup.pdbGuid;
    EXPECT_EQ(lookup.timestamp, 0u);
    EXPECT_EQ(lookup.pdbAge, 0u);
}

TEST(CrashModuleRegistry, FunctionsOfTheProgramAndLibcMapToTheirModules)
{
    crash::moduleRegistry().initialize();
    const std::string program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1).toStdString();
    expectMappedLikeTheLoader(reinterpret_cast<const void*>(&functionOfThisProgram), program.c_str());
    // dlsym gives the address inside libc itself, whereas &getpid may name a stub in the program.
    expectMappedLikeTheLoader(dlsym(RTLD_DEFAULT, "getpid"), "libc.so.6");

    const crash::ModuleLookup nowhere = crash::lookupModule(crash::moduleRegistry(), 16);
    EXPECT_FALSE(nowhere.mapped);
    EXPECT_EQ(nowhere.address, 16u);
    EXPECT_EQ(nowhere.name[0], '\0');
    EXPECT_EQ(nowhere.imageSize, 0u);
}

// The registry entry that holds an address, whether present or not.
const crash::ModuleEntry* entryHolding(uint64_t address)
{
    const crash::ModuleRegistry& registry = crash::moduleRegistry();
    const crash::ModuleEntry* found = nullptr;
    for (uint32_t i = 0; i < registry.count(); ++i) {
        const crash::ModuleIdentity& module = registry.entry(i).identity;
        // Comparing the distance from base avoids base + size, which could wrap, and base is
        // checked first so the subtraction cannot go below zero. There is no break: where ranges
        // overlap, the later entry wins.
        if (address >= module.base && address - module.base < module.imageSize)
            found = &registry.entry(i);
    }
    return found;
}

TEST(CrashModuleRegistry, ALibraryLoadedUnloadedAndLoadedAgainFollowsEachRefresh)
{
    crash::ModuleRegistry& registry = crash::moduleRegistry();
    registry.initialize();

    void* library = dlopen(VANTOREL_CRASH_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto address = reinterpret_cast<uint64_t>(dlsym(library, "vantorelCrashTestModuleValue"));
    registry.refresh();
    crash::ModuleLookup lookup = crash::lookupModule(registry, address);
    ASSERT_TRUE(lookup.mapped);
    EXPECT_STREQ(lookup.name, "libvantorel_crash_test_module.so");
    EXPECT_STREQ(lookup.pdbGuid, "00112233445566778899AABBCCDDEEFF"); // as the library was linked
    const uint64_t firstGeneration = entryHolding(address)->generation;

    // The registry is shared with other tests, so the unload shows as a difference, not as an
    // absolute count.
    const uint64_t unloadsBefore = registry.unloadCount();
    ASSERT_EQ(dlclose(library), 0);
    registry.refresh();
    EXPECT_FALSE(crash::lookupModule(registry, address).mapped);
    EXPECT_EQ(registry.unloadCount(), unloadsBefore + 1);

    library = dlopen(VANTOREL_CRASH_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // The loader may place the library elsewhere this time, so the old address cannot be reused.
    address = reinterpret_cast<uint64_t>(dlsym(library, "vantorelCrashTestModuleValue"));
    registry.refresh();
    lookup = crash::lookupModule(registry, address);
    ASSERT_TRUE(lookup.mapped);
    EXPECT_STREQ(lookup.name, "libvantorel_crash_test_module.so");
    EXPECT_GT(entryHolding(address)->generation, firstGeneration);
    dlclose(library);
    registry.refresh();
}

TEST(CrashModuleRegistry, ALibraryWithoutBuildIdIsKeptWithAnEmptyGuid)
{
    crash::ModuleRegistry& registry = crash::moduleRegistry();
    registry.initialize();
    void* library = dlopen(VANTOREL_CRASH_TEST_MODULE_WITHOUT_BUILD_ID, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto address = reinterpret_cast<uint64_t>(dlsym(library, "vantorelCrashTestModuleValue"));
    registry.refresh();
    const crash::ModuleLookup lookup = crash::lookupModule(registry, address);
    EXPECT_TRUE(lookup.mapped);
    EXPECT_STREQ(lookup.name, "libvantorel_crash_test_module_without_build_id.so");
    EXPECT_STREQ(lookup.pdbGuid, "");
    dlclose(library);
    registry.refresh();
}

crash::ModuleIdentity moduleAt(uint64_t base, uint32_t size, const char* name)
{
    crash::ModuleIdentity identity;
    identity.base = base;
    identity.imageSize = size;
    std::snprintf(identity.name, sizeof identity.name, "%s", name);
    return identity;
}

TEST(CrashModuleRegistry, AFullRegistryCountsWhatItLeavesOut)
{
    auto registry = std::make_unique<crash::ModuleRegistry>();
    // Bases run 0x10000, 0x20000, 0x30000 and so on with 0x1000 bytes each, so no two ranges touch
    // and none is a duplicate.
    for (uint32_t i = 0; i < crash::ModuleRegistry::kCapacity; ++i)
        ASSERT_TRUE(registry->add(moduleAt(0x10000 * (i + 1), 0x1000, "lib.so")));
    EXPECT_FALSE(registry->add(moduleAt(0x10000, 0x1000, "lib.so"))); // present already: no miss
    EXPECT_EQ(registry->missedLoads(), 0u);

    // add() returns false for a duplicate and for a full registry alike; missedLoads() tells the
    // two apart.
    EXPECT_FALSE(registry->add(moduleAt(0x90000000, 0x1000, "late.so")));
    EXPECT_EQ(registry->missedLoads(), 1u);
    EXPECT_EQ(registry->count(), crash::ModuleRegistry::kCapacity);
    EXPECT_EQ(registry->entry(crash::ModuleRegistry::kCapacity - 1).identity.base,
              0x10000u * crash::ModuleRegistry::kCapacity);
    EXPECT_FALSE(crash::lookupModule(*registry, 0x90000010).mapped);
}

TEST(CrashModuleRegistry, AnAddressInAReusedRangeBelongsToTheModuleAddedLast)
{
    auto registry = std::make_unique<crash::ModuleRegistry>();
    registry->add(moduleAt(0x100000, 0x2000, "old.so"));
    registry->add(moduleAt(0x100000, 0x1000, "new.so"));
    // 0x100800 lies in both ranges and goes to the newer module; 0x101800 is past the newer one's
    // end at 0x101000, so the older still answers, with 0x101800 - 0x100000 = 0x1800 as the
    // offset.
    EXPECT_STREQ(crash::lookupModule(*registry, 0x100800).name, "new.so");
    EXPECT_STREQ(crash::lookupModule(*registry, 0x101800).name, "old.so");
    EXPECT_EQ(crash::lookupModule(*registry, 0x101800).rva, 0x1800u);
    EXPECT_FALSE(registry->add(moduleAt(0, 0x1000, "nowhere.so")));
}

TEST(CrashModuleRegistry, ALongNameIsCutBeforeTheFirstCharacterThatDoesNotFit)
{
    std::string path = "/opt/vantorel/lib/";
    for (int i = 0; i < 100; ++i)
        path += "\xC3\xA9"; // é: 200 bytes of two-byte characters
    const uint8_t buildId[20] = {0xAB, 0x01};
    platform::LoadedImage image;
    image.path = path;
    image.base = 0x400000;
    image.size = 0x3000;
    image.buildId = buildId;
    image.buildIdSize = sizeof buildId;

    crash::ModuleIdentity identity;
    ASSERT_TRUE(crash::moduleIdentityOf(image, identity));
    // 63 characters of two bytes make 126; a 127th byte would be half of the 64th character and
    // leave invalid UTF-8.
    EXPECT_EQ(std::strlen(identity.name), 126u);
    EXPECT_EQ(QString::fromUtf8(identity.name), QString(63, QChar(0xE9)));
    // 32 digits stand for 16 bytes, so four of the 20 are left out, and the bytes keep their
    // order.
    EXPECT_STREQ(identity.pdbGuid, "AB010000000000000000000000000000");

    image.buildIdSize = 8; // too short to fill a GUID: none rather than a padded one
    // identity still holds the GUID from the call above, so this also shows that it gets cleared.
    ASSERT_TRUE(crash::moduleIdentityOf(image, identity));
    EXPECT_STREQ(identity.pdbGuid, "");

    // Nothing follows the last slash, so there is no file name to take.
    image.path = "/opt/vantorel/lib/";
    EXPECT_FALSE(crash::moduleIdentityOf(image, identity));
}

TEST(CrashModuleRegistry, SystemModulesAndFrameTexts)
{
    // libcrypto and libmount begin like libc and libm, so a bare prefix test would fail here;
    // upper case has to match as well.
    const struct
    {
        const char* name;
        bool system;
    } cases[] = {
        {"libc.so.6", true},        {"libm.so.6", true},          {"libstdc++.so.6", true},
        {"libgcc_s.so.1", true},    {"ld-linux-x86-64.so.2", true}, {"linux-vdso.so.1", true},
        {"LIBC.SO.6", true},        {"libcrypto.so.3", false},    {"libmount.so.1", false},
        {"libQt6Core.so.6", false}, {"vantorel", false},          {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash::isSystemModule(c.name), c.system) << c.name;

    crash::ModuleLookup lookup;
    lookup.address = 0x7f00deadbeef;
    EXPECT_EQ(crash::frameText(lookup), "unmapped 0x7f00deadbeef");
    std::snprintf(lookup.name, sizeof lookup.name, "vantorel");
    lookup.mapped = true;
    // Once mapped, the text uses rva and ignores address, which keeps its earlier value.
    lookup.rva = 0x1a2b;
    EXPECT_EQ(crash::frameText(lookup), "vantorel+0x1a2b");
    lookup.rva = 0;
    EXPECT_EQ(crash::frameText(lookup), "vantorel+0x0");
}

} // namespace
