/*
 * Pins the Italian wording systemReason gives for an errno value paired with the kind of work
 * under way. One test walks a table of pairs with fixed wording; the other expects the fallback
 * text, built around the system's own message, whatever the context. Both pass constants straight
 * in, so no file or device has to fail for real.
 */
#include "platform/common/system_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace turnova::platform {
namespace {

// One row: the two arguments for systemReason and the whole text expected back, so a changed
// accent or comma fails too.
struct ReasonCase {
    int error;
    Doing doing;
    const char* words;
};

// The words a user reads differ by what the program was doing where the same error means a
// different thing; where it does not, every context reads alike.
TEST(SystemReason, TheWordsFollowWhatTheProgramWasDoing) {
    // ENOENT shows the split: reading blames the file, while writing blames the folder, since a
    // file being created need not exist yet. Pairs absent from the table, such as EROFS while
    // reading, are not checked here.
    const ReasonCase cases[] = {
        {ENOENT, Doing::ReadingFile, "il file non esiste"},
        {ENOENT, Doing::ListingFolder, "la cartella non esiste"},
        {ENOENT, Doing::WritingFile, "la cartella non esiste"},
        {ENOENT, Doing::OpeningDevice, "non esiste"},
        {EACCES, Doing::ReadingFile, "permesso di lettura negato"},
        {EPERM, Doing::ListingFolder, "permesso di lettura negato"},
        {EACCES, Doing::OpeningDevice, "permesso di lettura negato"},
        {EACCES, Doing::WritingFile, "permesso di scrittura negato"},
        {EPERM, Doing::WritingFile, "permesso di scrittura negato"},
        {ENOTDIR, Doing::ReadingFile, "una parte del percorso non è una cartella"},
        {ENOTDIR, Doing::OpeningDevice, "una parte del percorso non è una cartella"},
        {ENOTDIR, Doing::ListingFolder, "non è una cartella"},
        {EIO, Doing::ReadingFile, "errore di lettura del disco"},
        {EIO, Doing::ListingFolder, "errore di lettura del disco"},
        {EIO, Doing::OpeningDevice, "errore di lettura del dispositivo"},
        {EIO, Doing::WritingFile, "errore di scrittura del disco"},
        {ENXIO, Doing::ReadingFile, "il dispositivo del file non è disponibile"},
        {ENODEV, Doing::OpeningDevice, "il dispositivo non è disponibile"},
        {ENXIO, Doing::OpeningDevice, "il dispositivo non è disponibile"},
        {ENODEV, Doing::ListingFolder, "il dispositivo della cartella non è disponibile"},
        {EISDIR, Doing::ReadingFile, "è una cartella, non un file"},
        {EISDIR, Doing::WritingFile, "è una cartella, non un file"},
        {ENAMETOOLONG, Doing::ListingFolder, "il percorso è troppo lungo"},
        {ELOOP, Doing::WritingFile, "troppi collegamenti simbolici nel percorso"},
        {EMFILE, Doing::OpeningDevice, "troppi file aperti"},
        {ENFILE, Doing::WritingFile, "troppi file aperti"},
        {ENOMEM, Doing::ReadingFile, "memoria insufficiente"},
        {ENOMEM, Doing::OpeningDevice, "memoria insufficiente"},
        {EROFS, Doing::WritingFile, "il disco è di sola lettura"},
        {ENOSPC, Doing::WritingFile, "il disco è pieno"},
        {EDQUOT, Doing::WritingFile, "la quota del disco è esaurita"},
        {EFBIG, Doing::WritingFile, "il file è più grande di quanto il disco ammetta"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every wrong row. The message adds
    // the error and context because rows can share their words, as EMFILE and ENFILE do.
    for (const ReasonCase& c : cases)
        EXPECT_EQ(systemReason(c.error, c.doing), c.words) << c.error << " doing " << static_cast<int>(c.doing);
}

// The expected text asks system_category() for its message at run time, as that wording belongs to
// the platform.
TEST(SystemReason, OthersInTheSystemsOwnWords) {
    // The contexts are listed by hand: a new Doing value is covered only once added here.
    for (const Doing doing : {Doing::ReadingFile, Doing::ListingFolder, Doing::OpeningDevice, Doing::WritingFile})
        EXPECT_EQ(systemReason(EPROTO, doing), "errore di sistema (" + std::system_category().message(EPROTO) + ")");
}

}  // namespace
}  // namespace turnova::platform
