#pragma once

// The text of a SQL batch request, converted from the UTF-16 its client sends as its packets come,
// so that a batch of hundreds of megabytes is held once, as UTF-8, never also whole as UTF-16.

#include "standin/wire/Wire.h"

#include <string>

namespace standin {

class BatchText {
public:
    // Converts what the payload holds after `headers` bytes (on the first call; none after) and takes
    // it out, but for half a character that the next packet completes; the rest of a large message
    // waits for the payload to fill up, unless this is its last packet.
    void take(Bytes& payload, std::size_t headers, bool last);
    bool started() const { return started_; }
    // The text so far, and a fresh start.
    std::string finish();

private:
    std::string utf8_;
    bool started_ = false;
};

} // namespace standin
