/*
 * Writes the movie-level boxes and each track's description through a CBoxWriter, leaving the
 * sample tables to a callback. The same code serves files whose durations are known and files that
 * get them later: unknown ones are written as 0, and the returned buffer offsets say where to
 * patch them. Those offsets count from the start of the box buffer, so a caller adds the buffer's
 * place in the file.
 */
#include "mp4/movie_boxes.h"

#include <algorithm>

namespace zarn {
namespace {

// "und" packed as three 5-bit letters counted from a = 1: 21, 14 and 4.
constexpr uint32_t kLanguageUndetermined = 0x55C4;

void WriteMediaInformationStart(CBoxWriter& box, bool video) {
  if (video) {
    box.OpenFull("vmhd", 0, 1);
    box.Zeros(8);
  } else {
    box.OpenFull("smhd", 0, 0);
    box.Zeros(4);
  }
  box.Close();
  box.Open("dinf");
  box.OpenFull("dref", 0, 0);
  box.U32(1);
  box.OpenFull("url ", 0, 1);  // the media is in this file
  box.Close();
  box.Close();
  box.Close();
}

}  // namespace

void WriteFileType(CBoxWriter& box) {
  box.Open("ftyp");
  box.FourCc("isom");
  box.U32(0x200);
  box.FourCc("isom");
  box.FourCc("iso6");
  box.FourCc("mp41");
  box.Close();
}

size_t WriteMovieHeader(CBoxWriter& box, uint64_t duration, uint32_t nextTrackId) {
  box.OpenFull("mvhd", 1, 0);
  box.U64(0);  // creation and modification time: unknown to the downloader
  box.U64(0);
  box.U32(kMp4Timescale);
  // Taken just before the field is written, so it points at the first of its 8 bytes.
  const size_t durationAt = box.offset();
  box.U64(duration);
  box.U32(0x00010000);  // rate 1.0
  box.U16(0x0100);      // volume 1.0
  box.Zeros(10);
  box.Matrix();
  box.Zeros(24);
  box.U32(nextTrackId);
  box.Close();
  return durationAt;
}

// Reordered frames can be shown after the last decode time ends: with ends of 5000 and 5080 this
// gives 5080.
uint64_t PresentationDuration(const SMp4Track& track) { return std::max(track.endTime, track.presentationEnd); }

uint64_t EditDuration(const SMp4Track& track) {
  const uint64_t end = PresentationDuration(track);
  const uint64_t first = static_cast<uint64_t>(track.firstPresentation);
  // What is left after the empty edit: 5080 less a start of 80 is 5000. The comparison keeps the
  // unsigned difference from wrapping.
  return end > first ? end - first : 0;
}

STrakFields WriteTrack(CBoxWriter& box, const SMp4Track& track, int64_t mediaOrigin, bool durationsKnown,
                       const std::function<void(CBoxWriter&)>& sampleTables) {
  STrakFields fields;
  const STrackFormat& format = track.format;
  const bool video = format.kind == EMediaKind::Video;
  box.Open("trak");
  box.OpenFull("tkhd", 1, 3);  // enabled, in the movie
  box.U64(0);
  box.U64(0);
  box.U32(track.id);
  box.U32(0);
  fields.tkhdDuration = box.offset();
  box.U64(durationsKnown ? PresentationDuration(track) : 0);
  box.Zeros(8);
  box.U16(0);  // layer
  box.U16(0);  // alternate group
  box.U16(video ? 0 : 0x0100);
  box.U16(0);
  box.Matrix();
  box.U32(format.width << 16);
  box.U32(format.height << 16);
  box.Close();
  // A track without samples has no start to honour and gets no edit list.
  const int64_t first = track.hasSamples ? track.firstPresentation : 0;
  if (first > 0) {
    // The media starts later than the movie: an empty edit up to it, then the media from
    // its first presentation on, so every sample keeps the time the stream gave it and
    // the tracks stay in step.
    box.Open("edts");
    box.OpenFull("elst", 1, 0);
    box.U32(2);
    box.U64(static_cast<uint64_t>(first));
    box.U64(~uint64_t{0});  // media time -1: empty
    box.U32(0x00010000);
    fields.editDuration = box.offset();
    box.U64(durationsKnown ? EditDuration(track) : 0);
    // The edit points into the track's own media time. With a first decode of 1000 and a first
    // presentation of 1080, the empty edit lasts 1080, and the media starts at 80 for origin 1000
    // or at 1080 for origin 0.
    box.U64(static_cast<uint64_t>(std::max<int64_t>(first - mediaOrigin, 0)));
    box.U32(0x00010000);
    box.Close();
    box.Close();
  }
  box.Open("mdia");
  box.OpenFull("mdhd", 1, 0);
  box.U64(0);
  box.U64(0);
  box.U32(kMp4Timescale);
  fields.mdhdDuration = box.offset();
  // Decode time only, counted from the origin: an end of 6000 with origin 1000 gives 5000. An end
  // not past the origin gives 0 instead of wrapping.
  box.U64(durationsKnown && track.endTime > static_cast<uint64_t>(mediaOrigin) ? track.endTime - mediaOrigin : 0);
  box.U16(kLanguageUndetermined);
  box.U16(0);
  box.Close();
  box.OpenFull("hdlr", 0, 0);
  box.U32(0);
  box.FourCc(video ? "vide" : "soun");
  box.Zeros(12);
  const char* name = video ? "VideoHandler" : "SoundHandler";
  // Both names have 12 letters, so one length serves them; a name of another length needs its own
  // count.
  box.Bytes(name, 13);  // with its terminating zero
  box.Close();
  box.Open("minf");
  WriteMediaInformationStart(box, video);
  box.Open("stbl");
  box.OpenFull("stsd", 0, 0);
  box.U32(1);
  WriteSampleEntry(box, format);
  box.Close();
  // The callback writes inside the open stbl and must close each box it opens, or the closes below
  // would end the wrong boxes.
  sampleTables(box);
  box.Close();  // stbl
  box.Close();  // minf
  box.Close();  // mdia
  box.Close();  // trak
  return fields;
}

void WriteTitle(CBoxWriter& box, const std::string& title) {
  if (title.empty()) return;
  box.Open("udta");
  box.OpenFull("meta", 0, 0);
  box.OpenFull("hdlr", 0, 0);
  box.U32(0);
  box.FourCc("mdir");
  box.FourCc("appl");
  // Eight reserved bytes and the terminating zero of an empty handler name.
  box.Zeros(9);
  box.Close();
  box.Open("ilst");
  box.Open("\xA9nam");
  box.Open("data");
  box.U32(1);  // UTF-8
  box.U32(0);
  box.Bytes(title.data(), title.size());
  box.Close();
  box.Close();
  box.Close();
  box.Close();
  box.Close();
}

}  // namespace zarn
