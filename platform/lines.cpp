// Text cut into lines by the line-end rule that every reader of lines shares
// (see LineSplitter in platform.h).
#include "platform/platform.h"

namespace platform {

void LineSplitter::start() {
    if (!given_) return;
    text_.clear();
    given_ = false;
}

LineSplitter::Step LineSplitter::after_line_end(const char*& at, std::size_t longest) {
    const char c = *at;
    if (after_ == After::Cr) {
        if (c == '\r') {
            ++at;
            // A run of CRs as long as a line may be is not held back any
            // longer: its CRs are empty lines.
            if (++crs_ >= longest) {
                empty_ = crs_ - 1;
                crs_ = 0;
                return Step::Ended;
            }
            return Step::Taken;
        }
        if (c == '\n') {
            ++at;
            crs_ = 0;
            after_ = After::Lf;
            return Step::Taken;
        }
        after_ = After::Text;
        if (crs_ > 0) {  // CRs that no LF follows: an empty line each
            empty_ = crs_ - 1;
            crs_ = 0;
            return Step::Ended;
        }
    } else if (after_ == After::Lf) {
        after_ = After::Text;
        if (c == '\r') {
            ++at;
            return Step::Taken;
        }
    }
    return Step::Next;
}

LineSplitter::Got LineSplitter::take(const char*& at, const char* end, std::size_t longest) {
    start();
    if (empty_ > 0) {
        --empty_;
        given_ = true;
        return Got::Line;
    }
    while (at < end) {
        const Step step = after_line_end(at, longest);
        if (step == Step::Taken) continue;
        if (step == Step::Ended) {
            given_ = true;
            return Got::Line;
        }
        const char c = *at;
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
        const Step step = after_line_end(at, longest);
        if (step == Step::Taken) continue;
        if (step == Step::Ended) return '\n';
        const char c = *at++;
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
