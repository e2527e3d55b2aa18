// Open files: IRP_MJ_CREATE on open, IRP_MJ_CLEANUP when the handle closes,
// and IRP_MJ_CLOSE once no request holds the file any more.
#include <cstring>

#include "core/fault.h"
#include "core/threadstate.h"
#include "io.h"

namespace {

// The handle's closing thread sends IRP_MJ_CLOSE itself; a close that
// becomes due when a request completes is sent by the worker, at
// PASSIVE_LEVEL and outside the completing driver's routines.
thread_local bool closingHandle = false;

void freeFile(FileObject* f) {
  delete f->body.Model;
  delete f;
}

model::IoResult sendAndWait(ModelIrp* m) {
  model::IoResult result;
  bool done = false;
  m->waiterResult = &result;
  m->waiterDone = &done;
  model::callDriver(m);
  model::waitFor(&result, &done);
  return result;
}

// IRP_MJ_CLOSE holds no reference: the file is already on its way out.
void sendClose(void* argument) {
  FileObject* f = static_cast<FileObject*>(argument);
  ModelFile* file = f->body.Model;
  sendAndWait(model::newIrp(&f->header, file->device, IRP_MJ_CLOSE, false));
  model::noteFileOpened(file->device, -1);
  freeFile(f);
}

void destroyFile(model::ObjectHeader* header) {
  FileObject* f = reinterpret_cast<FileObject*>(header);
  if (!f->body.Model->opened) {
    freeFile(f);
  } else if (closingHandle) {
    sendClose(f);
  } else {
    model::deferToWorker(sendClose, f);
  }
}

}  // namespace

namespace model {

ObjectHeader* openDevice(const std::string& win32Name, uint32_t /*access*/, bool overlapped, NTSTATUS* status) {
  requirePassiveWithoutLocks("CreateFile");
  PDEVICE_OBJECT device = findDeviceByWin32Name(win32Name);
  if (device == nullptr) {
    *status = STATUS_OBJECT_NAME_NOT_FOUND;
    return nullptr;
  }
  FileObject* f = new FileObject;
  f->header.kind = ObjectKind::File;
  f->header.destroy = destroyFile;
  std::memset(&f->body, 0, sizeof f->body);
  f->body.Type = 5;
  f->body.Size = sizeof(FILE_OBJECT);
  f->body.DeviceObject = device;
  f->body.Model = new ModelFile;
  f->body.Model->header = &f->header;
  f->body.Model->device = device;
  f->body.Model->synchronous = !overlapped;
  KeInitializeEvent(&f->body.Model->completion, NotificationEvent, FALSE);
  if (!overlapped) f->body.Flags |= FO_SYNCHRONOUS_IO;

  // The create holds the file; the system waits for it even on an
  // overlapped handle.
  ModelIrp* m = newIrp(&f->header, device, IRP_MJ_CREATE, true);
  IoResult result = sendAndWait(m);
  *status = result.status;
  if (!NT_SUCCESS(result.status)) {
    dereferenceObject(&f->header);  // no cleanup or close follows a failed create
    return nullptr;
  }
  f->body.Model->opened = true;
  noteFileOpened(device, +1);
  return &f->header;
}

void closeFileHandle(ObjectHeader* header) {
  FileObject* f = reinterpret_cast<FileObject*>(header);
  requirePassiveWithoutLocks("CloseHandle");
  ModelIrp* m = newIrp(header, f->body.Model->device, IRP_MJ_CLEANUP, true);
  sendAndWait(m);
  closingHandle = true;
  dereferenceObject(header);
  closingHandle = false;
}

bool isSynchronousFile(ObjectHeader* file) {
  return reinterpret_cast<FileObject*>(file)->body.Model->synchronous;
}

_KEVENT* fileCompletionEvent(ObjectHeader* file) {
  return &reinterpret_cast<FileObject*>(file)->body.Model->completion;
}

}  // namespace model
