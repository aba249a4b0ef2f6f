// Text cut into lines by the line-end rule that every reader of lines shares
// (see LineSplitter in platform.h).
#include "platform/platform.h"

namespace platform {

void LineSplitter::start() {
    if (!given_) return;
    text_.clear();
    given_ = false;
}

LineSplitter::Got LineSplitter::take(const char*& at, const char* end, std::size_t longest) {
    start();
    if (empty_ > 0) {
        --empty_;
        given_ = true;
        return Got::Line;
    }
    while (at < end) {
        const char c = *at;
        if (after_ == After::Cr) {
            if (c == '\r') {
                ++at;
                // A run of CRs as long as a line may be is not held back any
                // longer: its CRs are empty lines.
                if (++crs_ >= longest) {
                    empty_ = crs_ - 1;
                    crs_ = 0;
                    given_ = true;
                    return Got::Line;
                }
                continue;
            }
            if (c == '\n') {
                ++at;
                crs_ = 0;
                after_ = After::Lf;
                continue;
            }
            after_ = After::Text;
            if (crs_ > 0) {  // CRs that no LF follows: an empty line each
                empty_ = crs_ - 1;
                crs_ = 0;
                given_ = true;
                return Got::Line;
            }
        } else if (after_ == After::Lf) {
            after_ = After::Text;
            if (c == '\r') {
                ++at;
                continue;
            }
        }
        if (c == '\r' || c == '\n') {
            ++at;
            after_ = c == '\r' ? After::Cr : After::Lf;
            crs_ = 0;
            given_ = true;
            if (long_) {
                long_ = false;
                return Got::LongLine;
            }
            return Got::Line;
        }
        const char* stop = at;
        while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
        // Past the longest line, the bytes are taken and dropped up to the
        // line's end: the line stays one line, held at its first bytes.
        const std::size_t room = longest - text_.size();
        if (static_cast<std::size_t>(stop - at) > room) {
            text_.append(at, room);
            long_ = true;
        } else {
            text_.append(at, stop);
        }
        at = stop;
    }
    return Got::More;
}

int LineSplitter::take_key(const char*& at, const char* end, std::size_t longest) {
    start();
    if (empty_ > 0) {
        --empty_;
        return '\n';
    }
    // The line-end rule of take(), each line of text being one key long.
    while (at < end) {
        const char c = *at;
        if (after_ == After::Cr) {
            if (c == '\r') {
                ++at;
                if (++crs_ >= longest) {
                    empty_ = crs_ - 1;
                    crs_ = 0;
                    return '\n';
                }
                continue;
            }
            if (c == '\n') {
                ++at;
                crs_ = 0;
                after_ = After::Lf;
                continue;
            }
            after_ = After::Text;
            if (crs_ > 0) {  // CRs that no LF follows: a line end each
                empty_ = crs_ - 1;
                crs_ = 0;
                return '\n';
            }
        } else if (after_ == After::Lf) {
            after_ = After::Text;
            if (c == '\r') {
                ++at;
                continue;
            }
        }
        ++at;
        if (c == '\r' || c == '\n') {
            after_ = c == '\r' ? After::Cr : After::Lf;
            crs_ = 0;
            return '\n';
        }
        return static_cast<unsigned char>(c);
    }
    return -1;
}

LineSplitter::Got LineSplitter::finish() {
    start();
    if (after_ == After::Cr && crs_ > 0) {
        empty_ += crs_;
        crs_ = 0;
    }
    after_ = After::Text;
    if (empty_ > 0) {
        --empty_;
        given_ = true;
        return Got::Line;
    }
    if (long_) {
        long_ = false;
        given_ = true;
        return Got::LongLine;
    }
    if (!text_.empty()) {
        given_ = true;
        return Got::Line;
    }
    return Got::End;
}

}  // namespace platform
