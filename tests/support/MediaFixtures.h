#pragma once

#include <QByteArray>

namespace quillora::test {

// A mono 16-bit PCM WAV of a 440 Hz tone.
QByteArray makeWav(int milliseconds, int sampleRate = 8000);
// A small motion-JPEG AVI: `frames` coloured frames at `fps`.
QByteArray makeMjpegAvi(int width, int height, int frames, int fps);

} // namespace quillora::test
