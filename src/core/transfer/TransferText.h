#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

// The texts of a file transfer: the status lines of the transfer window, the
// questions asked, and the file name proposed for saving.
namespace TransferText {

inline constexpr char Connected[] = "Status : Connected";
inline constexpr char NotConnected[] = "Status : Not connected";
inline constexpr char Reading[] = "Reading file into memmory...Please be patient...";
inline constexpr char Initiating[] = "Initiating file transfer...";
inline constexpr char SentNothing[] = "Sent 0 bytes (0%)";
inline constexpr char ReceivedNothing[] = "Received 0 bytes (0%)";
inline constexpr char Complete[] = "Transfer Complete";
inline constexpr char MustBeConnectedToBrowse[] = "You must be connected to send a file";
inline constexpr char MustBeConnectedToSend[] =
    "You must be connected in order to begin the transfer.";
inline constexpr char Refused[] = "The other side refuses to accept the file.";
inline constexpr char ReallyQuit[] = "Do you really want to quit?";
inline constexpr char BrowseFilter[] = "All Files (*)";
inline constexpr char ReceivingCaption[] = "Receiving file ";
inline constexpr char OfferWaiting[] =
    "A file offer is already waiting for the other side's answer.";
inline constexpr char StillSending[] = "A file is still being sent. Wait until it is complete.";
inline constexpr char StillReceiving[] =
    "A file from the other side is still being received. Wait until it is complete.";
inline constexpr char AnswerFirst[] =
    "The other side is offering you a file. Answer that offer first.";
inline constexpr char DiscardQuestion[] =
    "The received file has not been saved. Do you want to discard it?";
inline constexpr char Discarded[] = "The received file was discarded";
inline constexpr char FallbackName[] = "received-file";
inline constexpr char CompleteChecked[] = "Transfer complete, checked";
inline constexpr char CheckingFile[] = "Checking the received file...";
inline constexpr char CancelQuestion[] =
    "The other side cannot be told to stop a file once it is offered: cancelling it ends the "
    "connection. Cancel the file being sent?";

// "File 3 of 20, 12.5 MB of 40.0 MB": where a queue of files stands.
QString queueProgress(int position, int count, qint64 handled, qint64 total,
                      const QLocale& locale = QLocale());
// Why the connection ends when the user cancels the file named name.
QString cancelled(const QString& name);
// A status line: files of the queue left unsent when the connection ended.
QString queueLeft(int count);
// A status line: the peer refused the queued file named name.
QString refusedQueued(const QString& name);

// The last part of a path: the text after its last "\" or "/".
QString ExtractFileName(const QString& strPath);

// The name the peer offered with every character taken out that is not drawn
// as itself: control characters, line and paragraph separators, and format
// characters (direction marks, embeddings, overrides and isolates, zero-width
// spaces and joiners, the byte order mark). Such a character can make a name
// read otherwise than it is stored: "abc" U+202E "gpj.exe" shows as
// "abcexe.jpg". The question, the transfer window and the save dialog only
// ever see the name this gives; shownName() and safeFileName() start from it.
QString offeredName(const QString& offered);

// The name to propose when saving a file the peer offered: the offeredName()'s
// last part (after any "/", "\\" or drive colon), at most 200 characters and 200
// bytes as the file system stores it (the ending kept); an empty, "." or ".."
// name becomes "received-file".
QString safeFileName(const QString& offered);

// The offered name as the question and the transfer window show it: the
// offeredName(), very long names shortened.
QString shownName(const QString& offered);

// "a.txt (500 bytes)" CR LF "Begin the file transfer?"
QString confirmSend(const QString& name, qint64 size);
// The question asked of the user when the peer offers a file.
QString offerQuestion(const QString& name, qint64 size);
// The question when the peer offers a file of which held bytes are kept:
// "... continue from 3.6 GB of 4.0 GB?" (continue, start over, refuse).
QString resumeQuestion(const QString& name, qint64 size, qint64 held,
                       const QLocale& locale = QLocale());
// A status line: the cut receive of name is kept, to be continued.
QString keptForLater(const QString& name, qint64 held, qint64 size,
                     const QLocale& locale = QLocale());
// A status line: the part kept of name does not match the file offered.
QString keptDoesNotMatch(const QString& name);
// The sending twin: the part the peer holds of name does not match ours.
QString heldDoesNotMatch(const QString& name);
// The received file name differs from the file sent (its digest): not saved.
QString checkFailed(const QString& name);

// "Received n bytes (pp.p%) - r.r kbps" and its sending twin. The percentage has
// at least two figures before the separator and one after; the rate is thousands
// of bytes a second over elapsedMs.
// since: bytes there already when the time began (a continued file), left
// out of the rate.
QString received(qint64 n, qint64 size, qint64 elapsedMs, const QLocale& locale = QLocale(),
                 qint64 since = 0);
QString sent(qint64 n, qint64 size, qint64 elapsedMs, const QLocale& locale = QLocale(),
             qint64 since = 0);
// Formats n * 100 / size as "00.0" (100.0 when size is 0).
QString percent(qint64 n, qint64 size, const QLocale& locale = QLocale());

QString interrupted(qint64 n, qint64 size);
QString cannotOpen(const QString& path, const QString& reason);
QString cannotRead(const QString& path, const QString& reason);
QString cannotStore(const QString& reason);
QString cannotSave(const QString& path, const QString& reason);
QString invalidOffer(const QString& countText);

} // namespace TransferText
