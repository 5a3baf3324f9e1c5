// The object table: reference counts, tombstones, recorded host errors and the audit.
#include <cstdio>

#include "simhost/HostState.h"

namespace simhost {
namespace {

// Keeps every object the host hands out in one table and checks each use of a handle against it.
// Adopt enters an object with one reference, AddReference and DropReference move the count, and at
// zero the resources go but the entry stays as a tombstone, so later misuse can be named. Misuse
// is recorded as text rather than thrown, and Audit adds leaks and unbalanced locks to that list.
// The functions lock the same recursive mutex and call each other while holding it.
const char* TypeName(ObjectType type) {
  return type == ObjectType::Picture ? "picture" : "graphics";
}

// "picture #3 (4x2 bitmap)": numbered by the object's place in the table, described by its label
// (a label that already names the object is used as it is).
std::string Name(const Object* object, size_t number) {
  // Both the type name at the start and a '#' are needed: "graphics of picture #3" is kept for a
  // graphics object, while "4x2 bitmap" is put in brackets after the number.
  if (object->label.rfind(TypeName(object->type), 0) == 0 &&
      object->label.find('#') != std::string::npos) {
    return object->label;
  }
  std::string text = std::string(TypeName(object->type)) + " #" + std::to_string(number);
  if (!object->label.empty()) text += " (" + object->label + ")";
  return text;
}

// Numbers start at 1 and stay the same for an object's life, since entries are not removed here.
// An object outside the table gets number 0.
std::string Describe(const SimHost::State& state, const Object* object) {
  for (size_t i = 0; i < state.objects.size(); ++i) {
    if (state.objects[i].get() == object) return Name(object, i + 1);
  }
  return Name(object, 0);
}

std::string Address(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

}  // namespace

// May be called with the mutex already held, as the lookups do. The text goes to the current
// state, in order of occurrence.
void RecordError(const std::string& message) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  state.errors.push_back(message);
}

// A handle is the address of the Object base. The lookups cast it straight back to Object*, so a
// derived pointer has to be converted to the base before it becomes a handle, as this parameter
// does.
Handle HandleOf(Object* object) {
  return reinterpret_cast<Handle>(object);
}

Handle Adopt(std::unique_ptr<Object> object) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  // The raw pointer is taken before the move empties the unique_ptr. The table owns the memory
  // from here on; the single reference belongs to the caller.
  Object* raw = object.get();
  raw->refs = 1;
  raw->freed = false;
  state.known.insert(raw);
  state.objects.push_back(std::move(object));
  return HandleOf(raw);
}

Object* LookUpObject(Handle handle, const char* where) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (handle == nullptr) {
    RecordError(std::string(where) + ": nil object");
    return nullptr;
  }
  auto* object = reinterpret_cast<Object*>(handle);
  // The pointer is compared with the known addresses before anything is read through it, so a
  // garbage handle is reported and never dereferenced.
  if (state.known.count(object) == 0) {
    RecordError(std::string(where) + ": unknown object " + Address(handle));
    return nullptr;
  }
  // Reading a freed object is valid because its tombstone keeps the memory and the label.
  if (object->freed) {
    RecordError(std::string(where) + ": " + Describe(state, object) + " used after it was freed");
    return nullptr;
  }
  return object;
}

PictureObject* LookUpPicture(Handle handle, const char* where) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  Object* object = LookUpObject(handle, where);
  if (object == nullptr) return nullptr;
  if (object->type != ObjectType::Picture) {
    RecordError(std::string(where) + ": " + Describe(state, object) + " is not a picture");
    return nullptr;
  }
  return static_cast<PictureObject*>(object);
}

// Expects an object that is in the table. A freed one is not revived: the attempt is recorded and
// the count stays.
void AddReference(Object* object) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (object->freed) {
    RecordError("reference added to " + Describe(state, object) + " after it was freed");
    return;
  }
  ++object->refs;
}

void DropReference(Object* object, const char* where) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (object->freed || object->refs <= 0) {
    RecordError(std::string(where) + ": " + Describe(state, object) +
                " released more often than referenced");
    return;
  }
  // The count is already 0 while the resources are released, so a nested drop of the same object
  // is recorded as an error and does not release them twice.
  if (--object->refs == 0) {
    object->ReleaseResources();
    object->freed = true;
  }
}

void SimHost::Retain(Handle handle) {
  std::lock_guard lock(state_->mutex);
  if (Object* object = LookUpObject(handle, "Retain")) AddReference(object);
}

void SimHost::Release(Handle handle) {
  std::lock_guard lock(state_->mutex);
  auto* object = reinterpret_cast<Object*>(handle);
  // LookUpObject would call a freed object "used after it was freed"; going straight to
  // DropReference reports it as released too often instead.
  if (handle != nullptr && state_->known.count(object) != 0) {
    DropReference(object, "Release");  // reports a release of a freed object
  } else {
    LookUpObject(handle, "Release");  // reports the nil or unknown handle
  }
}

// A freed object has 0 references and that is no error; a nil or unknown handle also gives 0 but
// is recorded.
int64_t SimHost::RefCount(Handle handle) const {
  std::lock_guard lock(state_->mutex);
  auto* object = reinterpret_cast<Object*>(handle);
  if (handle == nullptr || state_->known.count(object) == 0) {
    RecordError("RefCount: unknown object " + Address(handle));
    return 0;
  }
  return object->freed ? 0 : object->refs;
}

std::vector<std::string> SimHost::Errors() const {
  std::lock_guard lock(state_->mutex);
  return state_->errors;
}

// Returns the recorded errors first, then leaks, then locks, without adding to the stored errors.
// An object with two references left gives a line such as "leaked reference: picture #3 (4x2
// bitmap) refs 2".
std::vector<std::string> SimHost::Audit() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> lines = state_->errors;
  const auto& objects = state_->objects;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (!objects[i]->freed && objects[i]->refs > 0) {
      lines.push_back("leaked reference: " + Name(objects[i].get(), i + 1) + " refs " +
                      std::to_string(objects[i]->refs));
    }
  }
  // Freed pictures are checked too: releasing a picture does not excuse a lock that was never
  // undone.
  for (size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->type != ObjectType::Picture) continue;
    const auto& picture = static_cast<const PictureObject&>(*objects[i]);
    if (picture.lockCount > 0) {
      lines.push_back("unbalanced lock: " + Name(objects[i].get(), i + 1) + " locks " +
                      std::to_string(picture.lockCount));
    }
  }
  return lines;
}

// Frees what every object still holds, when the host goes.
void ReleaseAllObjects(SimHost::State& state) {
  std::lock_guard lock(state.mutex);
  for (size_t i = 0; i < state.objects.size(); ++i) {
    Object* object = state.objects[i].get();
    // Skipping freed objects keeps resources from being released twice, whether they went earlier
    // or during this loop. The entries themselves stay in the table.
    if (object->freed) continue;
    object->refs = 0;
    object->ReleaseResources();
    object->freed = true;
  }
}

}  // namespace simhost
