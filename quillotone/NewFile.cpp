#include "NewFile.h"

namespace
{
// Another writer can take each name this one finds free only by writing at the same instant, so
// a few tries are plenty; the bound keeps a folder that refuses every name from spinning forever.
constexpr int maxNameAttempts = 100;
} // namespace

juce::File writeToFreeName(const juce::File& wanted, const void* data, std::size_t size)
{
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt)
    {
        const auto file = wanted.getNonexistentSibling(false);
        switch (writeNewFile(file, data, size))
        {
            case NewFileOutcome::written:
                return file;
            case NewFileOutcome::alreadyExists:
                break;
            case NewFileOutcome::failed:
                return {};
        }
    }
    return {};
}
