/*
 * Holds the installed provider in one process-wide atomic and calls it afresh for each request.
 */
#include "lumotools/download/downloadquestions.h"

#include <atomic>

namespace LumoUpdater {

namespace {
std::atomic<DownloadQuestions::Provider> s_provider { nullptr };
}

DownloadQuestions::~DownloadQuestions() = default;

void DownloadQuestions::setProvider(Provider provider)
{
    s_provider.store(provider);
}

DownloadQuestions *DownloadQuestions::instance()
{
    // Loaded once, so the pointer tested is the one called.
    const Provider provider = s_provider.load();
    return provider ? provider() : nullptr;
}

} // namespace LumoUpdater
