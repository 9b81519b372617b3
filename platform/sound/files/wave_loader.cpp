#include "platform/sound/files/wave_loader.h"

#include <fcntl.h>
#include <sndfile.h>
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

#include "platform/sound/mixing/audio_thread.h"
#include "platform/sound/files/memory_budget.h"
#include "platform/sound/files/sample_conversion.h"
#include "platform/interfaces/sound_device.h"

namespace turnova::sound {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw SoundError("Impossibile leggere \"" + path + "\": " + reason + ".");
}

// The window is Italian; the system's own texts follow the locale, which may not be.
std::string systemReason(int error) {
    switch (error) {
        case ENOENT: return "il file non esiste";
        case EACCES:
        case EPERM: return "permesso di lettura negato";
        case EISDIR: return "è una cartella, non un file";
        case ENOTDIR: return "una parte del percorso non è una cartella";
        case ENAMETOOLONG: return "il percorso è troppo lungo";
        case ELOOP: return "troppi collegamenti simbolici nel percorso";
        case EMFILE:
        case ENFILE: return "troppi file aperti";
        case ENOMEM: return "memoria insufficiente";
        case EIO: return "errore di lettura del disco";
        case ENXIO:
        case ENODEV: return "il dispositivo del file non è disponibile";
        default: return std::string("errore di sistema (") + std::strerror(error) + ")";
    }
}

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

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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

class SoundFile {
public:
    SoundFile(int fd, SF_INFO& info) : file_(sf_open_fd(fd, SFM_READ, &info, SF_FALSE)) {}
    ~SoundFile() {
        if (file_) sf_close(file_);
    }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;
    SNDFILE* get() const { return file_; }

private:
    SNDFILE* file_;
};

// Samples are read and checked in pieces of this much memory: small enough to stay in the
// processor's cache between the read and the check, and to tell the progress often (a piece
// takes well under a millisecond from the page cache, some tens from a slow disk).
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

std::int64_t wholeMiB(std::int64_t bytes, bool roundUp) {
    constexpr std::int64_t kMiB = std::int64_t{1} << 20;
    return roundUp ? (bytes + kMiB - 1) / kMiB : bytes / kMiB;
}

}  // namespace

std::shared_ptr<const WaveData> loadWaveFile(const std::string& path, const LoadProgress& progress, WaveCache* cache,
                                             const std::string& root) {
    requireNotAudioThread("loadWaveFile");
    if (path.empty()) throw SoundError("Impossibile leggere il file wave: il percorso è vuoto.");

    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) refuse(path, systemReason(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) refuse(path, systemReason(errno));
    if (S_ISDIR(st.st_mode)) refuse(path, "è una cartella, non un file");
    if (!S_ISREG(st.st_mode)) refuse(path, "non è un file regolare");
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        refuse(path, systemReason(errno));
    const std::int64_t fileSize = st.st_size;
    if (fileSize == 0) refuse(path, "il file è vuoto");
    const FileIdentity identity = FileIdentity::of(st);
    if (cache)
        if (auto known = cache->find(identity)) return known;

    bool noData = false;
    std::int64_t dataOffset = -1;
    std::uint64_t declaredBytes = 0, presentBytes = 0;
    unsigned blockAlign = 0;
    if (std::string layout =
            checkChunkLayout(fd.get(), fileSize, noData, dataOffset, declaredBytes, presentBytes, blockAlign);
        !layout.empty())
        refuse(path, layout);

    SF_INFO info{};
    SoundFile file(fd.get(), info);
    if (!file.get())
        refuse(path, "non è un file wave leggibile " +
                         (noData ? std::string("(manca il blocco 'data' dei campioni: file troncato o intestazione incompleta)")
                                 : libsndfileReason(nullptr, "(", ")")));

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

    // Asked before the memory is taken: past what the kernel will really give, the program
    // would be killed halfway through the read, and both decks with it.
    const std::int64_t needed = wave->memoryBytes();
    const MemoryBudget budget = readMemoryBudget(root);
    const std::int64_t usable = usableForSamples(budget.availableBytes);
    if (needed > usable)
        refuse(path, "memoria insufficiente: i campioni richiedono " + std::to_string(wholeMiB(needed, true)) +
                         " MiB, ma il programma ne ha a disposizione " + std::to_string(wholeMiB(usable, false)) +
                         " MiB (" + (budget.limitedBy.empty() ? std::string("memoria del sistema") : budget.limitedBy) + ")");
    wave->samples = SampleMemory::map(static_cast<std::size_t>(needed));
    if (!wave->samples.data())
        refuse(path, "memoria insufficiente: il sistema non concede " + std::to_string(wholeMiB(needed, true)) +
                         " MiB per i campioni (" + std::strerror(errno) + ")");

    const auto channels = static_cast<std::size_t>(wave->channels);
    const std::size_t bytesPerSample = wave->storage == SampleStorage::Int16 ? sizeof(std::int16_t) : sizeof(float);
    const auto fileFrameBytes = static_cast<std::size_t>(wave->fileBytesPerFrame());
    const sf_count_t pieceFrames = std::max<sf_count_t>(
        1, static_cast<sf_count_t>(kPieceBytes / (std::max(bytesPerSample, fileFrameBytes / channels) * channels)));
    auto* int16Out = static_cast<std::int16_t*>(wave->samples.data());
    auto* floatOut = static_cast<float*>(wave->samples.data());
    // A little-endian RIFF file whose frames are as its 'fmt ' chunk says is read with pread and
    // converted here: through libsndfile the same bytes came at a fraction of the speed of a read
    // (24-bit at 3.0 GB/s against 17.6 for read(2)). 16-bit and 32-bit float samples are stored as
    // the file holds them and go straight into their memory; the rest through a piece of staging.
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    const bool ownReading = dataOffset >= 0 && (info.format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG &&
                            std::endian::native == std::endian::little && blockAlign == fileFrameBytes;
    std::optional<PcmEncoding> conversion;
    switch (encoding) {
        case SF_FORMAT_PCM_U8: conversion = PcmEncoding::Unsigned8; break;
        case SF_FORMAT_PCM_24: conversion = PcmEncoding::Int24; break;
        case SF_FORMAT_PCM_32: conversion = PcmEncoding::Int32; break;
        case SF_FORMAT_DOUBLE: conversion = PcmEncoding::Float64; break;
        default: break;
    }
    // Integers convert to finite floats; only float encodings can hold what silenceNonFinite looks
    // for, and the pass over every sample took 30% of a 24-bit file's load through libsndfile.
    const bool mayHoldNonFinite = encoding == SF_FORMAT_FLOAT || encoding == SF_FORMAT_DOUBLE;
    std::vector<unsigned char> staging(ownReading && conversion ? static_cast<std::size_t>(pieceFrames) * fileFrameBytes : 0);
    int readFailure = 0;
    sf_count_t done = 0;
    while (done < info.frames) {
        const sf_count_t want = std::min(pieceFrames, info.frames - done);
        const std::size_t at = static_cast<std::size_t>(done) * channels;
        void* memory = wave->storage == SampleStorage::Int16 ? static_cast<void*>(int16Out + at) : static_cast<void*>(floatOut + at);
        sf_count_t got = 0;
        if (ownReading) {
            auto* into = conversion ? staging.data() : static_cast<unsigned char*>(memory);
            errno = 0;
            if (readAt(fd.get(), into, static_cast<std::size_t>(want) * fileFrameBytes,
                       dataOffset + done * static_cast<std::int64_t>(fileFrameBytes)))
                got = want;
            else
                readFailure = errno;  // 0 where the file ended early
            const std::size_t samples = static_cast<std::size_t>(got) * channels;
            if (got > 0 && conversion)
                wave->silencedSamples += convertSamples(*conversion, staging.data(), memory, samples);
            else if (got > 0 && mayHoldNonFinite)
                wave->silencedSamples += silenceNonFinite(floatOut + at, samples);
        } else if (wave->storage == SampleStorage::Int16) {
            got = sf_readf_short(file.get(), int16Out + at, want);
        } else {
            got = sf_readf_float(file.get(), floatOut + at, want);
            if (got > 0 && mayHoldNonFinite)
                wave->silencedSamples += silenceNonFinite(floatOut + at, static_cast<std::size_t>(got) * channels);
        }
        done += std::max<sf_count_t>(got, 0);
        if (got != want) break;
        if (progress && !progress(done * wave->fileBytesPerFrame(), wave->fileDataBytes()))
            throw LoadAbandoned("Caricamento di \"" + path + "\" interrotto.");
    }
    if (done != info.frames)
        refuse(path, "dati dei campioni troncati o illeggibili: letti " + std::to_string(done) + " frame su " +
                         std::to_string(info.frames) +
                         (readFailure ? " (" + systemReason(readFailure) + ")"
                          : sf_error(file.get()) ? " (" + libsndfileReason(file.get()) + ")" : ""));
    if (presentBytes < declaredBytes)
        std::fprintf(stderr,
                     "turnova: \"%s\": l'intestazione dichiara %llu byte di campioni, il file ne contiene %llu: si suona "
                     "quello che c'è\n",
                     path.c_str(), static_cast<unsigned long long>(declaredBytes),
                     static_cast<unsigned long long>(presentBytes));
    if (wave->silencedSamples > 0)
        std::fprintf(stderr, "turnova: \"%s\": %lld campioni non validi (NaN o infinito) sostituiti con silenzio\n",
                     path.c_str(), static_cast<long long>(wave->silencedSamples));
    if (cache) cache->remember(identity, wave);
    return wave;
}

}  // namespace turnova::sound
