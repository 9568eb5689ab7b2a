// The serial side of the positioning receiver: opening the port from the
// [comm] options, and the one worker thread that talks to the receiver.
#pragma once

#include <chrono>
#include <thread>

#include "common/status.h"
#include "host/settings.h"
#include "positioning/handover.h"

namespace rd::positioning {

// Opens PortName for reading and writing (non-blocking, not as the
// controlling terminal) in raw mode: BaudRate → line speed (a standard
// rate, 50 to 4000000), DataBits 5-8, StopBits 1 or 2, ParityMode 0 none,
// 1 odd, 2 even, RTSCTSFlowControl → hardware flow control; 0 gives the
// default (9600 baud, 8 data bits, 1 stop bit, no parity). With
// Rs485Enable the RS485 options are set with TIOCSRS485 (delays in
// milliseconds); a port that refuses them is logged and used as it is.
// InterCharacterTimeout and MinimumReadSize are not used: the worker
// waits with poll, and the requests' limit bounds every wait. Refuses
// other option values before touching the port. Gives the descriptor,
// which the caller closes.
Result<int> OpenPort(const host::Comm& comm);

// The worker thread, started on construction:
//   - While the port is not open it tries to open it, logging a failure
//     (log::Error) and trying again every `reopen_every`; requests queued
//     meanwhile wait out their limit.
//   - For each exchange taken from the hand-over it first discards the
//     port's unread input (tcflush), so that nothing the receiver sent for
//     an exchange given up earlier, or unasked, is read as the answer;
//     then writes the id in decimal followed by "\r\n", reads one frame
//     (three bytes, then as many more as the third byte says) and hands it
//     back as lower-case hexadecimal text.
//   - A request that gives up ends its exchange at once, wherever the
//     worker was in it.
//   - A port failure (an error or end of file on reading or writing, a
//     hang-up) abandons the exchange, closes the port and opens it again
//     as above.
// Stop closes the hand-over and waits for the thread, which returns
// promptly from any wait; the destructor calls it. When no thread can be
// started the failure is logged and requests wait out their limit.
class SerialWorker {
 public:
  SerialWorker(host::Comm comm, Handover& handover, std::chrono::milliseconds reopen_every);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Stop();

 private:
  enum class Wait { kReady, kGivenUp, kFailed };
  void Run();
  // One exchange on the open port; the error when the port failed.
  Status Serve(int fd, const Handover::Job& job);
  Wait WaitFor(int fd, short events, uint64_t ticket, Status& failure);

  const host::Comm comm_;
  Handover& handover_;
  const std::chrono::milliseconds reopen_every_;
  std::thread thread_;
};

}  // namespace rd::positioning
