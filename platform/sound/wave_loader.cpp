/*
 * Turns a path into a fully decoded block of samples in memory, or throws a SoundError whose
 * Italian text names the file and the reason. The descriptor is opened once and shared: the file
 * status check, the chunk walk and libsndfile all look at the same open file, even if the path is
 * replaced meanwhile. The chunk walk has to come before libsndfile opens the file, because it
 * catches layouts that libsndfile would quietly repair. Format, channel, rate and length checks
 * then come before any sample memory is allocated. Failures unwind through the two owning
 * wrappers, which close what was opened.
 */
#include "platform/sound/wave_loader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/sound/audio_thread.h"
#include "platform/sound/sound_device.h"

namespace turnova::sound {

namespace {

// Adds the closing full stop itself, so reasons are passed without one. Callers rely on it never
// returning: the code after each call assumes the check passed.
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

// libsndfile's error codes in Italian; its own text only for the rare ones.
std::string libsndfileReason(SNDFILE* file) {
    // With a null `file`, libsndfile reports the error of the last failed open, which is how
    // loadWaveFile asks when there is no handle.
    switch (sf_error(file)) {
        case SF_ERR_UNRECOGNISED_FORMAT: return "formato non riconosciuto";
        case SF_ERR_MALFORMED_FILE: return "intestazione malformata";
        case SF_ERR_UNSUPPORTED_ENCODING: return "codifica non supportata";
        case SF_ERR_SYSTEM: return "errore di sistema durante la lettura";
        default: return std::string("errore di libsndfile: ") + sf_strerror(file);
    }
}

// Built from single bytes, so neither the host's byte order nor alignment matters: 10 00 00 00 in
// hex gives 16. Each byte is widened before its shift, since a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32;
}

// Sole owner of a descriptor, closed once because copying is deleted. A negative value stands for
// a failed open and is not closed.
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

// Fills all of `size` or returns false; `into` may then be partly written. pread may deliver less
// than asked, hence the loop, and it leaves the descriptor's position alone, so sf_open_fd later
// still starts at byte 0.
bool readAt(int fd, unsigned char* into, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file came before `size` bytes, which counts as failure just
        // like a read error.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Walks the RIFF chunk list up to the 'data' chunk, which libsndfile does not fully check:
// it silently shortens a data chunk that runs past the end of the file, and reports a data
// chunk ahead of 'fmt ' only as a missing one. Returns an empty string when the layout is sound.
// `noData` tells whether a RIFF file ends before any 'data' chunk, which libsndfile then refuses
// in words of its own.
std::string checkChunkLayout(int fd, std::int64_t fileSize, bool& noData) {
    noData = false;
    unsigned char head[12];
    if (!readAt(fd, head, sizeof head, 0)) return "";  // too short for RIFF: libsndfile says why
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    // Anything that is not RIFF or RF64 WAVE passes here without complaint; libsndfile then
    // identifies it, and loadWaveFile refuses other containers by their format.
    if (!(std::memcmp(head, "RIFF", 4) == 0 || rf64) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return "";
    std::uint64_t ds64DataSize = 0;
    bool sawFormat = false;
    std::int64_t offset = 12;
    // Needs room for a whole 8-byte chunk header, so up to 7 stray bytes at the end finish the
    // walk. A file cut to 30 bytes, with a 16-byte 'fmt ' at offset 12, moves on to 36 and ends
    // with `noData` set.
    while (offset + 8 <= fileSize) {
        unsigned char chunk[8];
        if (!readAt(fd, chunk, sizeof chunk, offset)) return "intestazione di un blocco illeggibile";
        const std::uint64_t size = le32(chunk + 4);
        const std::int64_t body = offset + 8;
        if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
            unsigned char sizes[16];
            if (!readAt(fd, sizes, sizeof sizes, body)) return "il blocco 'ds64' è troncato";
            // The first 8 bytes of 'ds64' are the RIFF size; the data size follows them.
            ds64DataSize = le64(sizes + 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            sawFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!sawFormat) return "il blocco 'data' precede il blocco 'fmt '";
            // RF64 puts 0xFFFFFFFF in the 32-bit field when the real size is in 'ds64'. In plain
            // RIFF that value is taken literally.
            const std::uint64_t declared = (rf64 && size == 0xFFFFFFFFu) ? ds64DataSize : size;
            // Cannot be negative, as the loop condition keeps `body` within the file. With 1044
            // bytes and `body` at 44, 1000 are available: a declared 4000 is refused, while bytes
            // left over after the data are accepted.
            const auto available = static_cast<std::uint64_t>(fileSize - body);
            if (declared > available)
                return "file troncato: l'intestazione dichiara " + std::to_string(declared) +
                       " byte di campioni ma il file ne contiene " + std::to_string(available);
            return "";
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 advances
        // 8 + 5 + 1 = 14 bytes. The sum is done in 64 bits, so a size near 2^32 cannot wrap and
        // send the walk backwards.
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
    // SF_FALSE leaves the descriptor to FileDescriptor, so sf_close does not close it too.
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

}  // namespace

std::shared_ptr<const WaveData> loadWaveFile(const std::string& path) {
    requireNotAudioThread("loadWaveFile");
    if (path.empty()) throw SoundError("Impossibile leggere il file wave: il percorso è vuoto.");

    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) refuse(path, systemReason(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) refuse(path, systemReason(errno));
    // Opening a directory read-only succeeds on Linux, so EISDIR does not come from open() and the
    // type has to be tested here.
    if (S_ISDIR(st.st_mode)) refuse(path, "è una cartella, non un file");
    if (!S_ISREG(st.st_mode)) refuse(path, "non è un file regolare");
    const std::int64_t fileSize = st.st_size;
    if (fileSize == 0) refuse(path, "il file è vuoto");

    bool noData = false;
    if (std::string layout = checkChunkLayout(fd.get(), fileSize, noData); !layout.empty())
        refuse(path, layout);

    // libsndfile expects `format` to be zero when opening for reading.
    SF_INFO info{};
    // Declared after `fd`, so it is destroyed first, while the descriptor is still open.
    SoundFile file(fd.get(), info);
    if (!file.get())
        refuse(path, "non è un file wave leggibile (" +
                         (noData ? std::string("manca il blocco 'data' dei campioni: file troncato o intestazione incompleta")
                                 : libsndfileReason(nullptr)) + ")");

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
    // 8-bit samples are widened to 16 bits by libsndfile; 24-bit and wider ones, doubles included,
    // become 32-bit floats.
    wave->storage = wave->fileBytesPerSample <= 2 ? SampleStorage::Int16 : SampleStorage::Float32;
    if (info.channels < 1 || info.channels > 2)
        refuse(path, "il file ha " + std::to_string(info.channels) + " canali; si suonano solo file mono e stereo");
    if (info.samplerate < 100 || info.samplerate > 100000)
        refuse(path, "frequenza di campionamento di " + std::to_string(info.samplerate) +
                         " Hz fuori dall'intervallo suonabile, da 100 a 100000 Hz");
    wave->channels = info.channels;
    wave->sampleRate = info.samplerate;
    wave->frames = info.frames;
    // Bounds the allocation below by what the file could hold, so a false header cannot demand
    // huge memory. Dividing avoids the overflow a multiplication could cause. Header bytes count
    // too, so the limit is slightly generous: 1044 bytes at 4 per frame allow 261 frames.
    if (info.frames < 0 ||
        info.frames > (fileSize / wave->fileBytesPerFrame()))
        refuse(path, "l'intestazione dichiara più campioni di quanti il file ne contenga");

    const auto samples = static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels);
    sf_count_t read = 0;
    try {
        if (wave->storage == SampleStorage::Int16) {
            // Left uninitialised because the read overwrites it; a short read is refused below, so
            // unfilled samples never reach the caller.
            wave->int16Samples = std::make_unique_for_overwrite<std::int16_t[]>(samples);
            read = sf_readf_short(file.get(), wave->int16Samples.get(), info.frames);
        } else {
            wave->floatSamples = std::make_unique_for_overwrite<float[]>(samples);
            read = sf_readf_float(file.get(), wave->floatSamples.get(), info.frames);
        }
    } catch (const std::bad_alloc&) {
        refuse(path, "memoria insufficiente per " + std::to_string(wave->memoryBytes()) + " byte di campioni");
    }
    // A short read need not set an error in libsndfile, so its reason is added only when there is
    // one.
    if (read != info.frames)
        refuse(path, "dati dei campioni troncati o illeggibili: letti " + std::to_string(read) + " frame su " +
                         std::to_string(info.frames) +
                         (sf_error(file.get()) ? " (" + libsndfileReason(file.get()) + ")" : ""));
    // A file with zero frames that libsndfile opens is returned as an empty wave, and float
    // samples are not checked for NaN or infinity here.
    return wave;
}

}  // namespace turnova::sound
