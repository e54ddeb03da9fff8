// Whether a test disk's record stands on the management disk as it is.
//
// The save and the load keep, beside the test disk's record, a copy of the
// record as they wrote it there (".ss_act.dat.saved", in the record's own
// layout): the save when it gives the record its slot, the load when it
// puts a score file back onto the disk. The test program never writes the
// copy; every answer it writes makes the record differ from it. So a record
// that equals its copy has been saved as it stands (nothing answered or
// finished since), and the test program gives the disk to a new student
// only then. The record itself keeps the layout every stored disk has.
//
// The save writes the copy on the test disk before the management disk
// takes the record (its one visit to the test disk comes first), and takes
// its mark back where the management disk does not take the record:
// - the program ends (ESC at any box, as at the management disk prompt)
//   with that test disk in the drive: the copy as it was before the save,
//   or none, under the test disk's lock (exit_program's leaving step);
// - the management disk refuses the record (the slot taken meanwhile, the
//   disk not locked, a file of another user): the save asks for the test
//   disk once more, on that path only, and takes the mark back there (the
//   copy removed after a slot taken, whose old copy may be of a score file
//   no longer in the slot).
// A save that succeeds asks nothing more. What is left, since ESC ends the
// program at once: the save ended with another disk than the marked one
// in the drive (ESC at a box on the management disk, or at the prompt once
// the management disk is back; a fatal error there), or killed, between
// the two visits; the test disk's lock held by another program for all of
// the wait at the taking back. Then the copy claims a save that did not
// happen, until the disk is saved again or answered on.
#pragma once

#include <cstdint>

#include "frame/records.h"
#include "frame/roster.h"

// Keeps the copy of the record just written to the test disk with the
// slot; a copy that cannot be written is removed, so that no old copy
// stands for it. The load's mark: the management disk has the record.
void mark_saved(const TestFiles& files, const ScoreRecord* record, int16_t slot);

// The save's mark, under the test disk's lock, the test disk's token
// written: as mark_saved, the copy as it was kept to be put back until
// mark_taken. An end of the program meanwhile (exit_program) takes it back.
void mark_saved_ahead(const TestFiles& files, const ScoreRecord* record, int16_t slot);
// The management disk has taken the record: the save's mark stands.
void mark_taken();
// The slot was taken meanwhile: the copy from before the save is not put
// back (it may be of a score file no longer in the slot).
void forget_copy_before();
// The save's mark taken back, when one is pending and its test disk is in
// the drive (its label file, the copy still the save's, the same token):
// the copy as it was before the save, or none. Nothing pending after.
void take_back_mark();

// Whether the copy beside the test disk's record is the record as read.
bool saved_as_it_stands(const TestFiles& files, const ScoreRecord& on_disk);
// Whether a copy is there and the record as read differs from it: the test
// has gone on since it was saved (false where no copy is kept, as on disks
// from before copies were kept).
bool changed_since_saved(const TestFiles& files, const ScoreRecord& on_disk);
