#pragma once

namespace PelmoraFuzz {

// The one object of a target that lives across inputs, made on first use.
// It is not destroyed at exit: the threads it runs must not outlive the
// statics they use. end() ends it where that is wanted (the replay's last
// step, through PelmoraFuzzTearDown).
template <class Harness>
class KeptAcrossInputs {
public:
    static Harness& get()
    {
        if (instance == nullptr)
            instance = new Harness();
        return *instance;
    }

    static void end()
    {
        delete instance;
        instance = nullptr;
    }

private:
    static inline Harness* instance = nullptr;
};

} // namespace PelmoraFuzz
