#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// What writeNewFile did.
enum class NewFileOutcome
{
    // The file was created and holds the bytes.
    written,
    // Something already exists at the path; it was left as it was.
    alreadyExists,
    // The file could not be created or not be written in full (a partly written file may remain).
    failed
};

// Creates the file and writes the bytes into it, but only when nothing exists at its path yet:
// the operating system checks and creates in one step, so two writers racing for one name never
// end up in the same file.
NewFileOutcome writeNewFile(const juce::File& file, const void* data, std::size_t size);

// Writes the bytes into a file of its own: wanted when its name is free, else the first free
// sibling as juce::File::getNonexistentSibling (without brackets) names it, looking again whenever
// another writer takes a name first. An empty File when nothing could be written.
juce::File writeToFreeName(const juce::File& wanted, const void* data, std::size_t size);
