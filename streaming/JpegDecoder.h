#pragma once

#include "FrameBuffer.h"

#include <QtGlobal>

#include <memory>

struct jpeg_decompress_struct;

// Installs a libjpeg source manager that reads one complete JPEG picture from memory. The
// manager is allocated once in the object's permanent pool and reused by later calls; running out
// of data suspends the decompression instead of inventing an end of image.
void InitJpegBufferSrc(jpeg_decompress_struct* decompressor, const uchar* data, int length);

// JPEG pictures from memory with libjpeg(-turbo), handed to onDecodedFrame. YUV output gives I420
// (4:2:0 pictures as they are, 4:2:2 ones with every second chroma row); other samplings are
// refused. Packed output gives one BGR3 plane in libjpeg's default component order. A header that
// says more than 8192 pixels in either direction is refused before anything is allocated. Errors
// and incomplete pictures are logged and dropped; the decoder is ready for the next picture.
// One thread at a time.
class JpegDecoder
{
public:
    explicit JpegDecoder(bool yuv);
    virtual ~JpegDecoder();

    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // The picture hook; the frame stays the decoder's: keep it by moving it out. The base does
    // nothing and returns true.
    virtual bool onDecodedFrame(FrameBuffer& frame);

    // One complete JPEG picture. The hook's result for a decoded picture, true in every other case.
    bool feed(const uchar* data, int length);

private:
    struct Private;

    bool decode();
    bool decodeYuv();
    bool decodePacked();
    bool layOutYuv();
    bool finish();
    bool failed(const char* message);
    bool outOfMemory();

    std::unique_ptr<Private> d;
    FrameBuffer m_frame;
    bool m_yuv;
};
