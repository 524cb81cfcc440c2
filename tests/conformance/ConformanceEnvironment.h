#pragma once

#include <memory>

// What every check owns while it runs: the framework's message manager, and on the VST3 route
// the host that loads the bundles. Defined by the route file
// that defines the scope.
class ConformanceEnvironment
{
public:
    ConformanceEnvironment();
    ~ConformanceEnvironment();

    ConformanceEnvironment(const ConformanceEnvironment&) = delete;
    ConformanceEnvironment& operator=(const ConformanceEnvironment&) = delete;

private:
    struct Resources;
    std::unique_ptr<Resources> resources;
};
