// What the Linux edition adds around the tunnel. On Linux the kernel model
// runs inside the tunnel program, so other programs reach the port through
// a bridge the program presents: a pseudo-terminal for the serial port, a
// packet socket for the LON port. On Windows the port is the system's own
// and none of this does anything.
#pragma once

// Called by the program's main before anything else: takes the edition's
// own options out of argv, says what keeps the program from running, and
// turns the bridge on (tests that run the tunnel inside one process leave
// it off). -1 to run the program; otherwise the exit code to end with now
// (--help, --version, a usage error, or a run that is neither console mode
// nor a service's, said on standard error).
int startEdition(int* argc, char** argv);

// The exit code of the program whose run ended with programResult. On
// Windows that result itself (always 0); on Linux it also tells why a
// console run could not start, and a problem found before the start wins
// over the code of its consequence.
int endEdition(int programResult);

// Started last by tunnelStart, once the service device is open; stopped
// first by tunnelStop. 1 when the port is presented (or nothing is to be
// presented); 0 with a console line and the last error set when it cannot be.
int presentPort();
void withdrawPort();

// The driver's debug text in service mode too (--driver-debug).
bool debugTextInServiceMode();

// Whether a service's lines go to a journal (standard error, one line per
// event) rather than to the console texts.
bool journalInServiceMode();
// The syslog priority prefix of a journal line ("<3>" for a failure), when
// standard error is a journal that reads them; "" otherwise.
const char* journalPriority(bool failure);

// A failure that a box shows a service's user, also where an administrator
// reads why a service failed: the Windows event log (under the program's
// name as its source). On Linux the journal has it already.
void reportServiceFailure(const char* text);

// Each failure as the console or the journal says it: on Linux the port's
// published state keeps the last one (portstatus.h); nothing on Windows.
void noteFailure(const char* text);
