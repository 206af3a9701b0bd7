#pragma once
// MetadataSession: the reading (and page-writing) session through which the
// display engine and the image values reach image files. It is a
// FormatManager that also keeps the state of the page last read: its
// description, its old-style tags and metadata text, and a DTagMap that merges
// the codec's own keys with keys the session adds (format, date, physical
// pixel sizes with units, dimensions, channel names, default display
// channels). The codec's keys always win: the session only adds keys that
// are absent.
//
// Typical use: startReading, readPage, sessionPageCount, parsePageMetadata(0),
// then the pixel sizes and metadata(); endSession before the next file.

#include <cstdint>
#include <string>
#include <vector>

#include "dtagmap.h"
#include "formatmanager.h"
#include "imagebitmap.h"
#include "kovcodec.h"

class MetadataSession : public FormatManager {
public:
    // Over the registered codecs (registeredCodecHeaders), or over the given
    // codecs only, in that order.
    MetadataSession();
    explicit MetadataSession(const std::vector<const CodecHeader *> &codecs);
    // Ends an open session while the hand-over data it may point to still exists.
    ~MetadataSession();

    // Forgets the previous file's page state (date, sizes, names, display
    // channels, map and metadata text) and starts a read session; the codec
    // is chosen by probing. 0, or the failure of the start.
    int startReading(const char *fileName);
    int startReading(const std::string &fileName);

    // Reads the page into the bitmap and derives the page description, the
    // default display channels and the pixel sizes from it, whatever the
    // codec answered; clears the map. The codec's result; 1 without a session.
    int readPage(ImageBitmap *bitmap, uint32_t page);

    // Fills the map for the page once (a second call for the same page does
    // nothing); the page also becomes the session's current page. Nothing
    // without a session.
    void parsePageMetadata(uint32_t page);
    // Takes the date, pixel sizes, display channels and channel names back
    // from the map where it holds usable values.
    void syncFromMetadata();

    // Micrometres per pixel (x, y, z) and seconds between time points; 0 when
    // unknown. Each first parses the session's current page when the map does
    // not hold it.
    double pixelSizeX();
    double pixelSizeY();
    double pixelSizeZ();
    double pixelSizeT();
    // "0000-00-00 00:00:00" when unknown after startReading.
    std::string dateTime();

    // The map's value, or the default.
    std::string metadataValue(const std::string &key, const std::string &defaultValue = std::string()) const;
    // Metadata for the next write: a copy of the map, or a text (the text
    // wins when both are set). Only page 0 hands them over.
    void setMetadata(const DTagMap &map);
    void setMetadataText(const std::string &text);
    // Writes the page of the write session; page 0 carries the hand-over.
    // The codec's result; 1 without a session.
    int writePage(ImageBitmap *bitmap, uint32_t page);
    // Forgets the cached page and ends the session.
    void endSession();

    // ---- state of the page last read ----
    const DTagMap &metadata() const { return m_metadata; }
    const std::string &metadataText() const { return m_metadataText; }
    const ImageInfo &pageInfo() const { return m_pageInfo; }
    // Old-style tags of the cached page (owned by the codec); null when none.
    const CodecTagList *pageTags() const { return m_pageTags; }
    // The page whose metadata the map holds; -1 when none.
    int cachedPage() const { return m_cachedPage; }
    // A name per channel, empty when unknown.
    const std::vector<std::string> &channelNames() const { return m_channelNames; }
    // Channels shown as red, green and blue; -1 for none.
    const std::vector<int> &displayChannels() const { return m_displayChannels; }

private:
    void parseCurrentPage();

    int m_cachedPage = -1;
    const CodecTagList *m_pageTags = nullptr;
    std::string m_metadataText;
    ImageInfo m_pageInfo;
    CodecTag m_handOver;
    DTagMap m_metadata;
    double m_pixelSizeX = 0.0;
    double m_pixelSizeY = 0.0;
    double m_pixelSizeZ = 0.0;
    double m_pixelSizeT = 0.0;
    std::string m_dateTime;
    std::vector<std::string> m_channelNames;
    std::vector<int> m_displayChannels;
};
