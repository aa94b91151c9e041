#pragma once

namespace Nuvex {

// The codes with which the repository jobs finish besides 0 (success) and 1 (canceled).
enum JobError {
    InvalidRepositoryUrl = 150276,
    DownloadFailed = 150278,
    InvalidRepositoryIndex = 150279,
    ExtractionFailed = 150281,
    ErrorIgnored = 150282
};

} // namespace Nuvex
