/*
 * Maps an errno value and the operation that met it to an Italian phrase. The operation matters
 * only where one error needs different words: EIO gives "errore di scrittura del disco" for
 * WritingFile but "errore di lettura del dispositivo" for OpeningDevice. Codes without a case fall
 * through to the system's own message.
 */
#include "platform/common/system_reason.h"

#include <cerrno>
#include <system_error>

namespace turnova::platform {

std::string systemReason(int error, Doing doing) {
    const bool writing = doing == Doing::WritingFile;
    const bool device = doing == Doing::OpeningDevice;
    switch (error) {
        case ENOENT:
            // Each Doing returns from here, and with no default the compiler can warn when a new
            // one is left out. The break after it keeps any other value from running on into the
            // permission case.
            switch (doing) {
                case Doing::ReadingFile: return "il file non esiste";
                case Doing::ListingFolder:
                case Doing::WritingFile: return "la cartella non esiste";
                // A device's path or the folder that holds the devices: the path, before the
                // words, says which.
                case Doing::OpeningDevice: return "non esiste";
            }
            break;
        case EACCES:
        // Only WritingFile speaks of writing; listing a folder and opening a device count as
        // reading.
        case EPERM: return writing ? "permesso di scrittura negato" : "permesso di lettura negato";
        case EISDIR: return "è una cartella, non un file";
        // Listing, the folder itself is the likely culprit; elsewhere a folder on the way.
        case ENOTDIR:
            return doing == Doing::ListingFolder ? "non è una cartella" : "una parte del percorso non è una cartella";
        case ENAMETOOLONG: return "il percorso è troppo lungo";
        case ELOOP: return "troppi collegamenti simbolici nel percorso";
        case EMFILE:
        case ENFILE: return "troppi file aperti";
        case ENOMEM: return "memoria insufficiente";
        case EIO:
            // The first half is made a std::string because two string literals cannot be joined
            // with +.
            return std::string(writing ? "errore di scrittura" : "errore di lettura") +
                   (device ? " del dispositivo" : " del disco");
        case ENXIO:
        case ENODEV:
            if (device) return "il dispositivo non è disponibile";
            return doing == Doing::ListingFolder ? "il dispositivo della cartella non è disponibile"
                                                 : "il dispositivo del file non è disponibile";
        case EROFS: return "il disco è di sola lettura";
        case ENOSPC: return "il disco è pieno";
        case EDQUOT: return "la quota del disco è esaurita";
        case EFBIG: return "il file è più grande di quanto il disco ammetta";
        default: break;
    }
    // EBUSY, for one, has no case above and ends here, with the system's text in the brackets.
    return "errore di sistema (" + std::system_category().message(error) + ")";
}

}  // namespace turnova::platform
