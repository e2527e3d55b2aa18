// A small driver of the tests' own, to drive the kernel model through the
// Win32 calls. It serves one device, \Device\ModelTest0, linked as
// \DosDevices\MODELTEST0. Its behaviour is set and observed through the
// functions below (called at PASSIVE_LEVEL from the test) and through its
// control codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/basetypes.h"
#include "model/ioctl.h"

namespace testdriver {

const char* const win32Name = "\\\\.\\MODELTEST0";

#define TEST_CODE(n) CTL_CODE(0x8000, 0x800 + (n), METHOD_BUFFERED, FILE_ANY_ACCESS)
// Copies the input, reversed, to the output.
const ULONG echoReversed = TEST_CODE(1);
// Waits (cancellable) until completed by completeControls().
const ULONG pend = TEST_CODE(2);
// Input: a 4-byte event handle, signalled from the kernel.
const ULONG signalEvent = TEST_CODE(3);
// Faults, one verifier check each.
const ULONG completeTwice = TEST_CODE(10);
const ULONG completeWithCancelRoutine = TEST_CODE(11);
const ULONG returnWithoutCompleting = TEST_CODE(12);
const ULONG pendWithoutMarking = TEST_CODE(13);
const ULONG dpcLockAtPassive = TEST_CODE(14);
const ULONG releaseAtHighLevel = TEST_CODE(15);
const ULONG lockAThenB = TEST_CODE(16);
const ULONG lockBThenA = TEST_CODE(17);
const ULONG pendForever = TEST_CODE(18);  // no cancel routine, never completed
const ULONG completeTooLong = TEST_CODE(19);

NTSTATUS load();
void unload();

// IRP_MJ_CREATE is held while this is on, until completeHeldCreate.
void holdCreates(bool hold);
size_t heldCreates();
void completeHeldCreate(NTSTATUS status);

// Reads always wait; completeRead ends the oldest one with the data.
size_t pendingReads();
void completeRead(const std::string& data);
// Completes every waiting `pend` control request with STATUS_SUCCESS.
void completeControls();
size_t pendingControls();

std::string written();
int creates();
int cleanups();
int closes();

// Cleanup cancels the handle's waiting requests unless this is on.
void keepControlsAtCleanup(bool keep);

}  // namespace testdriver
