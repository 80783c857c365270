// A function whose address the registry tests look up.
extern "C" int vantorelCrashTestModuleValue()
{
    return 42;
}
