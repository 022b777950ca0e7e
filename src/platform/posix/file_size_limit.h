#pragma once
// A write past the file-size limit (ulimit -f) raises SIGXFSZ, whose default
// ends the process at once: the plain copy of the configuration, with the
// password, would stay behind, and a conversion already committed would end
// without a word. Ignored, the write fails with EFBIG instead, and the
// program's own error paths run.

namespace torva::platform::posix {

// Sets SIGXFSZ to be ignored for the rest of the process.
void IgnoreFileSizeLimitSignal();

}  // namespace torva::platform::posix
