#pragma once
// A format-manager read session over a file built in memory by a test, seen
// by the codecs as a caller's stream, with the errors they report kept.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codecio.h"
#include "formatmanager.h"
#include "formattestsupport.h"

class ByteSession {
public:
    // Over every registered codec, probing as the viewer does.
    explicit ByteSession(std::vector<uint8_t> bytes) { init(std::move(bytes)); }
    ByteSession(std::vector<uint8_t> bytes, const std::vector<const CodecHeader *> &codecs) : manager(codecs)
    {
        init(std::move(bytes));
    }
    ~ByteSession() { manager.endSession(); }
    ByteSession(const ByteSession &) = delete;
    ByteSession &operator=(const ByteSession &) = delete;

    // 0 when a codec recognised and opened the bytes.
    int open()
    {
        return manager.startReadSessionOnStream(&stream, VectorStream::read, VectorStream::seek,
                                                VectorStream::size, VectorStream::tell, VectorStream::eof,
                                                nullptr, "memory-input", nullptr);
    }
    std::string formatName() const
    {
        const char *name = manager.sessionFormatName();
        return name ? name : "";
    }
    int readPage(TestBitmap &bitmap, uint32_t page) { return manager.readSessionPage(bitmap.get(), page); }
    CodecHandle *handle() { return manager.sessionHandle(); }
    const CodecHeader *codec() const { return manager.sessionCodec(); }

    // Every error reported since the session was made, one per line.
    static std::string &errors()
    {
        static std::string text;
        return text;
    }

    FormatManager manager;
    VectorStream stream;

private:
    void init(std::vector<uint8_t> bytes)
    {
        stream.bytes = std::move(bytes);
        errors().clear();
        manager.error = [](uint32_t, const char *text) -> int32_t {
            errors() += text ? text : "";
            errors() += "\n";
            return 0;
        };
    }
};
