#include "platform/sound/files/wave_loader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/sound/realtime/audio_thread.h"
#include "platform/sound/files/memory_budget.h"
#include "platform/sound/files/sample_conversion.h"
#include "platform/interfaces/sound_device.h"
#include "platform/common/file_descriptor.h"
#include "platform/common/sound_file.h"
#include "platform/common/system_reason.h"

namespace turnova::sound {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw SoundError("Impossibile leggere \"" + path + "\": " + reason + ".");
}

std::string systemReason(int error) { return platform::systemReason(error, platform::Doing::ReadingFile); }

// libsndfile's own words, for the failures a wave file meets, in ours; its text follows in
// brackets, since it is what a bug report or a search needs. Matched by text, which is stable
// across libsndfile's versions where its internal error numbers are not.
struct LibsndfileWords {
    const char* theirs;  // a part of libsndfile's message
    const char* ours;
};
constexpr LibsndfileWords kLibsndfileWords[] = {
    {"Format not recognised", "formato non riconosciuto"},
    {"file is malformed", "intestazione malformata"},
    {"unsupported encoding", "codifica non supportata"},
    {"System error", "errore di sistema durante la lettura"},
    {"SF_INFO struct incomplete", "intestazione incoerente: frequenza, canali o formato impossibili"},
    {"Unspecified internal error", "struttura del file non valida, per esempio un RF64 senza blocco 'ds64'"},
    {"No 'RIFF' chunk marker", "manca l'intestazione 'RIFF'"},
    {"No 'WAVE' chunk marker", "manca il marcatore 'WAVE'"},
    {"No 'fmt ' chunk marker", "manca il blocco 'fmt ' del formato"},
    {"Block alignment", "allineamento dei frame errato nel blocco 'fmt '"},
    {"'fmt ' chunk", "blocco 'fmt ' del formato malformato"},
    {"No 'data' chunk marker", "manca il blocco 'data' dei campioni"},
    {"'fact' chunk out of place", "blocco 'fact' fuori posto"},
    {"'PEAK' chunk", "blocco 'PEAK' non valido"},
    {"Malformed LIST chunk", "blocco 'LIST' malformato"},
    {"unknown chunk marker", "contiene un blocco sconosciuto"},
    {"WAVPACK", "i campioni sono compressi con WavPack"},
    {"Not an RF64 file", "non è un file RF64 valido"},
    {"channel", "numero di canali non valido"},
    {"malloc", "memoria insufficiente"},
};

// "<ours> [libsndfile: <theirs>]", ours between `open` and `close`.
std::string libsndfileReason(SNDFILE* file, const char* open = "", const char* close = "") {
    const std::string theirs = sf_strerror(file);
    std::string ours = "errore di libsndfile";
    for (const LibsndfileWords& words : kLibsndfileWords)
        if (theirs.find(words.theirs) != std::string::npos) {
            ours = words.ours;
            break;
        }
    return open + ours + close + " [libsndfile: " + theirs + "]";
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32;
}

bool readAt(int fd, unsigned char* into, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Walks the RIFF chunk list up to the 'data' chunk, which libsndfile does not fully check:
// it silently shortens a data chunk that runs past the end of the file, and reports a data
// chunk ahead of 'fmt ' only as a missing one. Returns an empty string when the layout is sound.
// `declaredBytes` is the data chunk's size as its header gives it, `presentBytes` as much of it
// as the file holds: a writer to a pipe leaves 0xFFFFFFFF, a copy cut short holds less than it
// says, and either plays what is there, as other players do. `blockAlign` is the bytes a frame
// takes as the 'fmt ' chunk gives them (0 when it was not read), for the loader's own reading.
// `noData` tells whether a RIFF file ends before any 'data' chunk, which libsndfile then refuses
// in words of its own; `dataOffset` is where the samples start, or -1 where the walk did not
// reach them (libsndfile may still find them, past a chunk whose size is wrong).
std::string checkChunkLayout(int fd, std::int64_t fileSize, bool& noData, std::int64_t& dataOffset,
                             std::uint64_t& declaredBytes, std::uint64_t& presentBytes, unsigned& blockAlign) {
    noData = false;
    dataOffset = -1;
    declaredBytes = presentBytes = 0;
    blockAlign = 0;
    unsigned char head[12];
    if (!readAt(fd, head, sizeof head, 0)) return "";  // too short for RIFF: libsndfile says why
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if (!(std::memcmp(head, "RIFF", 4) == 0 || rf64) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return "";
    std::uint64_t ds64DataSize = 0;
    bool sawFormat = false;
    std::int64_t offset = 12;
    while (offset + 8 <= fileSize) {
        unsigned char chunk[8];
        if (!readAt(fd, chunk, sizeof chunk, offset)) return "intestazione di un blocco illeggibile";
        const std::uint64_t size = le32(chunk + 4);
        const std::int64_t body = offset + 8;
        if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
            unsigned char sizes[16];
            if (!readAt(fd, sizes, sizeof sizes, body)) return "il blocco 'ds64' è troncato";
            ds64DataSize = le64(sizes + 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            sawFormat = true;
            unsigned char format[14];
            if (size >= sizeof format && readAt(fd, format, sizeof format, body)) blockAlign = format[12] | format[13] << 8u;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!sawFormat) return "il blocco 'data' precede il blocco 'fmt '";
            declaredBytes = (rf64 && size == 0xFFFFFFFFu) ? ds64DataSize : size;
            presentBytes = std::min(declaredBytes, static_cast<std::uint64_t>(fileSize - body));
            dataOffset = body;
            return "";
        }
        offset = body + static_cast<std::int64_t>(size + (size & 1));
    }
    noData = true;  // libsndfile may still find one past a chunk whose size is wrong
    return "";
}

const char* encodingName(int subtype) {
    switch (subtype) {
        case SF_FORMAT_ULAW: return "mu-law";
        case SF_FORMAT_ALAW: return "A-law";
        case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM: return "Microsoft ADPCM";
        case SF_FORMAT_GSM610: return "GSM 6.10";
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40: return "G.72x ADPCM";
        case SF_FORMAT_MPEG_LAYER_III: return "MPEG layer III";
        default: return "compressa";
    }
}

// Samples are read and converted in pieces of this much memory: small enough to stay in the
// processor's cache between the read and the conversion, and for a decoded piece to be heard at
// once (a piece takes well under a millisecond from the page cache, some tens from a slow disk).
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// The first piece of a load is this fraction of the others: 64 KiB of sample memory.
constexpr std::size_t kFirstPieceShare = 16;

// Fresh memory faulted in one call for the whole piece, not one trap per page as the copy
// touches it. Where the kernel cannot (before Linux 5.14), the copy faults it in as before.
void prefault(void* memory, std::size_t bytes) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(memory) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(memory) + bytes;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

std::int64_t wholeMiB(std::int64_t bytes, bool roundUp) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    return roundUp ? (bytes + kMiB - 1) / kMiB : bytes / kMiB;
}

}  // namespace

// What a decoder holds of its file between pieces.
struct SampleDecoder::Source {
    explicit Source(int descriptor) : fd(descriptor) {}
    platform::FileDescriptor fd;
    platform::SoundFile file;  // after fd, so that it closes first: libsndfile reads through fd
    std::string path;
    std::int64_t dataOffset = -1;  // bytes; where the samples start, for the program's own reading
    bool ownReading = false;        // pread and convert here rather than through libsndfile
    std::optional<PcmEncoding> conversion;  // none: the file holds the samples as they are stored
    bool mayHoldNonFinite = false;
    std::int64_t frames = 0;        // frames to decode
    std::int64_t done = 0;          // frames decoded
    std::size_t pieceFrames = 1;
    std::size_t fileFrameBytes = 0;
    std::size_t channels = 0;
    SampleStorage storage = SampleStorage::Int16;
    std::vector<unsigned char> staging;
};

SampleDecoder::SampleDecoder(std::unique_ptr<Source> source, const std::shared_ptr<WaveData>& wave)
    : source_(std::move(source)), wave_(wave) {
    wave->frontier.begin();
}

SampleDecoder::~SampleDecoder() = default;

std::int64_t SampleDecoder::bytesToGo() const {
    if (over_) return 0;
    const std::size_t bytesPerSample = source_->storage == SampleStorage::Int16 ? sizeof(std::int16_t) : sizeof(float);
    return (source_->frames - source_->done) * static_cast<std::int64_t>(source_->channels * bytesPerSample);
}

SampleDecoder::Step SampleDecoder::decodePiece() {
    requireNotAudioThread("SampleDecoder::decodePiece");
    Source& in = *source_;
    const std::shared_ptr<WaveData> wave = wave_.lock();
    if (!wave) {
        over_ = true;
        return Step::Released;
    }
    // The first piece is smaller, so that play sounds sooner: it still holds a third of a second
    // of a 16-bit stereo file at 44.1 kHz, far ahead of the voice, and the next come at once.
    const std::size_t piece = in.done == 0 ? std::max<std::size_t>(1, in.pieceFrames / kFirstPieceShare) : in.pieceFrames;
    const auto want = static_cast<std::int64_t>(std::min<std::size_t>(piece, static_cast<std::size_t>(in.frames - in.done)));
    const std::size_t at = static_cast<std::size_t>(in.done) * in.channels;
    auto* int16Out = static_cast<std::int16_t*>(wave->samples.data());
    auto* floatOut = static_cast<float*>(wave->samples.data());
    void* memory = in.storage == SampleStorage::Int16 ? static_cast<void*>(int16Out + at) : static_cast<void*>(floatOut + at);
    prefault(memory, static_cast<std::size_t>(want) * in.channels * (in.storage == SampleStorage::Int16 ? 2 : 4));
    std::int64_t got = 0;
    int readFailure = 0;
    if (in.ownReading) {
        auto* into = in.conversion ? in.staging.data() : static_cast<unsigned char*>(memory);
        errno = 0;
        if (readAt(in.fd.get(), into, static_cast<std::size_t>(want) * in.fileFrameBytes,
                   in.dataOffset + in.done * static_cast<std::int64_t>(in.fileFrameBytes)))
            got = want;
        else
            readFailure = errno;  // 0 where the file ended early
        const std::size_t samples = static_cast<std::size_t>(got) * in.channels;
        if (got > 0 && in.conversion)
            wave->silencedSamples += convertSamples(*in.conversion, in.staging.data(), memory, samples);
        else if (got > 0 && in.mayHoldNonFinite)
            wave->silencedSamples += silenceNonFinite(floatOut + at, samples);
    } else if (in.storage == SampleStorage::Int16) {
        got = sf_readf_short(in.file.get(), int16Out + at, want);
    } else {
        got = sf_readf_float(in.file.get(), floatOut + at, want);
        if (got > 0 && in.mayHoldNonFinite)
            wave->silencedSamples += silenceNonFinite(floatOut + at, static_cast<std::size_t>(got) * in.channels);
    }
    in.done += std::max<std::int64_t>(got, 0);
    wave->frontier.advance(in.done);
    if (got == want && in.done < in.frames) return Step::More;
    if (got == want) {
        if (wave->silencedSamples > 0)
            std::fprintf(stderr, "turnova: \"%s\": %lld campioni non validi (NaN o infinito) sostituiti con silenzio\n",
                         in.path.c_str(), static_cast<long long>(wave->silencedSamples));
        wave->frontier.end(LoadFrontier::State::Whole);
        over_ = true;
        return Step::Whole;
    }
    failure_ = "Impossibile leggere \"" + in.path + "\": dati dei campioni troncati o illeggibili: letti " +
               std::to_string(in.done) + " frame su " + std::to_string(in.frames) +
               (readFailure                 ? " (" + systemReason(readFailure) + ")"
                : sf_error(in.file.get()) ? " (" + libsndfileReason(in.file.get()) + ")"
                                            : "") +
               ".";
    wave->frontier.end(LoadFrontier::State::Failed);
    over_ = true;
    return Step::Failed;
}

namespace {

// Refuses the file `source` has opened (without waiting on a FIFO) unless it is a regular file
// that is not empty, and makes its reads wait again; its status.
struct stat checkRegularFile(const std::string& path, SampleDecoder::Source& source) {
    const int fd = source.fd.get();
    if (fd < 0) refuse(path, systemReason(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) refuse(path, systemReason(errno));
    if (S_ISDIR(st.st_mode)) refuse(path, systemReason(EISDIR));
    if (!S_ISREG(st.st_mode)) refuse(path, "non è un file regolare");
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        refuse(path, systemReason(errno));
    if (st.st_size == 0) refuse(path, "il file è vuoto");
    return st;
}

// What the header says, checked against what the program plays: a wave container, PCM or float
// samples, mono or stereo, a playable rate, and no more frames than the file can hold. The wave
// without its samples.
std::shared_ptr<WaveData> describeWave(const std::string& path, const SF_INFO& info, std::int64_t fileSize) {
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_RF64)
        refuse(path, "non è un file wave (è un altro formato audio)");
    auto wave = std::make_shared<WaveData>();
    wave->path = path;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8: wave->fileBytesPerSample = 1; break;
        case SF_FORMAT_PCM_16: wave->fileBytesPerSample = 2; break;
        case SF_FORMAT_PCM_24: wave->fileBytesPerSample = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: wave->fileBytesPerSample = 4; break;
        case SF_FORMAT_DOUBLE: wave->fileBytesPerSample = 8; break;
        default:
            refuse(path, std::string("codifica ") + encodingName(info.format & SF_FORMAT_SUBMASK) +
                             " non supportata (solo PCM intero o in virgola mobile)");
    }
    wave->storage = wave->fileBytesPerSample <= 2 ? SampleStorage::Int16 : SampleStorage::Float32;
    if (info.channels < 1 || info.channels > 2)
        refuse(path, "il file ha " + std::to_string(info.channels) + " canali; si suonano solo file mono e stereo");
    if (info.samplerate < 100 || info.samplerate > 100000)
        refuse(path, "frequenza di campionamento di " + std::to_string(info.samplerate) +
                         " Hz fuori dall'intervallo suonabile, da 100 a 100000 Hz");
    wave->channels = info.channels;
    wave->sampleRate = info.samplerate;
    wave->frames = info.frames;
    if (info.frames < 0 || info.frames > (fileSize / wave->fileBytesPerFrame()))
        refuse(path, "l'intestazione dichiara più campioni di quanti il file ne contenga");
    if (info.frames == 0) refuse(path, "il file non contiene campioni");
    return wave;
}

// The wave's sample memory, asked for before it is taken: past what the kernel will really
// give, the program would be killed halfway through the load, and both decks with it. What
// loads still under way have yet to touch counts as taken already.
void takeSampleMemory(const std::string& path, WaveData& wave, const std::string& root, std::int64_t reservedBytes) {
    const std::int64_t needed = wave.memoryBytes();
    const MemoryBudget budget = readMemoryBudget(root);
    const std::int64_t usable = std::max<std::int64_t>(0, usableForSamples(budget.availableBytes) - reservedBytes);
    if (needed > usable)
        refuse(path, "memoria insufficiente: i campioni richiedono " + std::to_string(wholeMiB(needed, true)) +
                         " MiB, ma il programma ne ha a disposizione " + std::to_string(wholeMiB(usable, false)) +
                         " MiB (" + (budget.limitedBy.empty() ? std::string("memoria del sistema") : budget.limitedBy) +
                         (reservedBytes > 0 ? ", tolto quanto serve ai caricamenti in corso" : "") + ")");
    wave.samples = SampleMemory::map(static_cast<std::size_t>(needed));
    if (!wave.samples.data())
        refuse(path, "memoria insufficiente: il sistema non concede " + std::to_string(wholeMiB(needed, true)) +
                         " MiB per i campioni (" + std::strerror(errno) + ")");
}

// How the decoder reads the samples: its pieces, and whether it reads and converts them itself.
void planReading(SampleDecoder::Source& source, const std::string& path, const SF_INFO& info, const WaveData& wave,
                 std::int64_t dataOffset, unsigned blockAlign) {
    source.path = path;
    source.frames = info.frames;
    source.channels = static_cast<std::size_t>(wave.channels);
    source.storage = wave.storage;
    source.fileFrameBytes = static_cast<std::size_t>(wave.fileBytesPerFrame());
    const std::size_t bytesPerSample = wave.storage == SampleStorage::Int16 ? sizeof(std::int16_t) : sizeof(float);
    source.pieceFrames =
        std::max<std::size_t>(1, kPieceBytes / (std::max(bytesPerSample, source.fileFrameBytes / source.channels) * source.channels));
    // A little-endian RIFF file whose frames are as its 'fmt ' chunk says is read with pread and
    // converted here: through libsndfile the same bytes came at a fraction of the speed of a read
    // (24-bit at 3.0 GB/s against 17.6 for read(2)). 16-bit and 32-bit float samples are stored as
    // the file holds them and go straight into their memory; the rest through a piece of staging.
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    source.dataOffset = dataOffset;
    source.ownReading = dataOffset >= 0 && (info.format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG &&
                        std::endian::native == std::endian::little && blockAlign == source.fileFrameBytes;
    switch (encoding) {
        case SF_FORMAT_PCM_U8: source.conversion = PcmEncoding::Unsigned8; break;
        case SF_FORMAT_PCM_24: source.conversion = PcmEncoding::Int24; break;
        case SF_FORMAT_PCM_32: source.conversion = PcmEncoding::Int32; break;
        case SF_FORMAT_DOUBLE: source.conversion = PcmEncoding::Float64; break;
        default: break;
    }
    // Integers convert to finite floats; only float encodings can hold what silenceNonFinite looks
    // for, and the pass over every sample took 30% of a 24-bit file's load through libsndfile.
    source.mayHoldNonFinite = encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
    if (source.ownReading && source.conversion) source.staging.resize(source.pieceFrames * source.fileFrameBytes);
}

}  // namespace

OpenedWave openWaveFile(const std::string& path, WaveCache* cache, const std::string& root, std::int64_t reservedBytes) {
    requireNotAudioThread("openWaveFile");
    if (path.empty()) throw SoundError("Impossibile leggere il file wave: il percorso è vuoto.");

    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    auto source = std::make_unique<SampleDecoder::Source>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const struct stat st = checkRegularFile(path, *source);
    const std::int64_t fileSize = st.st_size;
    const FileIdentity identity = FileIdentity::of(st);
    if (cache)
        if (auto known = cache->find(identity)) return {std::move(known), nullptr};

    bool noData = false;
    std::int64_t dataOffset = -1;
    std::uint64_t declaredBytes = 0, presentBytes = 0;
    unsigned blockAlign = 0;
    if (std::string layout = checkChunkLayout(source->fd.get(), fileSize, noData, dataOffset, declaredBytes,
                                              presentBytes, blockAlign);
        !layout.empty())
        refuse(path, layout);

    SF_INFO info{};
    source->file = platform::SoundFile::openDescriptor(source->fd.get(), SFM_READ, info);
    if (!source->file.get())
        refuse(path, "non è un file wave leggibile " +
                         (noData ? std::string("(manca il blocco 'data' dei campioni: file troncato o intestazione incompleta)")
                                 : libsndfileReason(nullptr, "(", ")")));

    std::shared_ptr<WaveData> wave = describeWave(path, info, fileSize);
    takeSampleMemory(path, *wave, root, reservedBytes);
    planReading(*source, path, info, *wave, dataOffset, blockAlign);
    if (presentBytes < declaredBytes)
        std::fprintf(stderr,
                     "turnova: \"%s\": l'intestazione dichiara %llu byte di campioni, il file ne contiene %llu: si suona "
                     "quello che c'è\n",
                     path.c_str(), static_cast<unsigned long long>(declaredBytes),
                     static_cast<unsigned long long>(presentBytes));
    auto decoder = std::make_unique<SampleDecoder>(std::move(source), wave);
    if (cache) cache->remember(identity, wave);
    return {std::move(wave), std::move(decoder)};
}

std::shared_ptr<const WaveData> loadWaveFile(const std::string& path, WaveCache* cache, const std::string& root) {
    OpenedWave opened = openWaveFile(path, cache, root);
    if (!opened.decoder) return std::move(opened.wave);
    for (;;) {
        switch (opened.decoder->decodePiece()) {
            case SampleDecoder::Step::More: continue;
            case SampleDecoder::Step::Whole:
            case SampleDecoder::Step::Released: return std::move(opened.wave);
            case SampleDecoder::Step::Failed: throw SoundError(opened.decoder->failure());
        }
    }
}

}  // namespace turnova::sound
