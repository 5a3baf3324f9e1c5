// Registration entry points: decode the plug-in's class-extension and module records into the
// registry at the host's own offsets, copying every text, and parse each method declaration.
#include <strings.h>

#include <cctype>
#include <initializer_list>
#include <utility>

#include "simhost/HostState.h"
#include "simhost/RecordLayouts.h"

namespace simhost {
namespace {

// Longer lists than this are taken for a garbage count, not read.
constexpr size_t kMaxEntries = 100000;

// strcasecmp gives 0 for words that differ only in letter case, so keywords and type names match
// as "AS", "As" or "as".
bool SameWord(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// The list is closed: a type outside these five fails the whole declaration. An empty string
// matches none of them, which is why Parse tests for an absent return type before asking.
bool KnownType(const std::string& type) {
  for (const char* known : {"integer", "double", "boolean", "picture", "uint32"}) {
    if (SameWord(type, known)) return true;
  }
  return false;
}

// Declarations: Name [ "(" [ param { "," param } ] ")" ] [ "as" Type ]
// with param: [ "extends" | "assigns" ] name "as" Type.
class DeclarationParser {
 public:
  // Keeps a reference, not a copy, so the text must outlive the parser. DecodeMethods passes the
  // method's own declaration, which Parse can read throughout because it never writes that field.
  explicit DeclarationParser(const std::string& text) : text_(text) {}

  // Fills the parsed fields of `method`; on failure they stay empty and `why` says what is wrong.
  bool Parse(RegisteredMethod& method, std::string& why) {
    // Everything is collected here first, so a failure halfway through leaves the caller's method
    // as it was.
    RegisteredMethod parsed;
    if (!Word(parsed.name)) return Fail(why, "no method name");
    // The parentheses are optional: "Beep" and "Beep()" both give an empty parameter list.
    if (Take('(')) {
      // Without an immediate ")" at least one parameter must follow, and another after each comma.
      // "F(a as integer,)" therefore fails with "parameter name expected".
      if (!Take(')')) {
        do {
          Parameter parameter;
          bool extends = false;
          if (!Word(parameter.name)) return Fail(why, "parameter name expected");
          // These two words are taken as modifiers wherever a parameter starts, so neither can be
          // a parameter's name. In "extends as integer" the name becomes "as", and the missing "as
          // type" then ends the parse.
          if (SameWord(parameter.name, "extends") || SameWord(parameter.name, "assigns")) {
            extends = SameWord(parameter.name, "extends");
            parameter.assigns = !extends;
            if (!Word(parameter.name)) return Fail(why, "parameter name expected");
          }
          if (!Type(parameter.type)) return Fail(why, "\"as type\" expected after a parameter");
          if (extends) {
            // The current parameter is not in the list yet, so an empty list means that it is the
            // first.
            if (!parsed.parameters.empty()) return Fail(why, "\"extends\" not first");
            parsed.extends = true;
          }
          // The misplaced setter value shows only when a further parameter follows it: "F(assigns
          // a as integer, b as integer)" fails while b is handled.
          if (!parsed.parameters.empty() && parsed.parameters.back().assigns) {
            return Fail(why, "\"assigns\" not last");
          }
          parsed.parameters.push_back(std::move(parameter));
        } while (Take(','));
        if (!Take(')')) return Fail(why, "\")\" expected");
      }
    }
    // Once the name and parameters are read, only a return type may remain. Peek gives '\0' at the
    // end of the text, so that character stands for "nothing left".
    if (Peek() != '\0' && !Type(parsed.returnType)) return Fail(why, "\"as type\" expected");
    if (Peek() != '\0') return Fail(why, "text after the declaration");
    // Types are checked after the whole text has been read, so a syntax error is reported ahead of
    // an unknown type.
    for (const auto& parameter : parsed.parameters) {
      if (!KnownType(parameter.type)) return Fail(why, "unknown type " + parameter.type);
    }
    if (!parsed.returnType.empty() && !KnownType(parsed.returnType)) {
      return Fail(why, "unknown type " + parsed.returnType);
    }
    // The loop above lets "assigns" stand only on the last parameter, so looking at the back of
    // the list is enough.
    if (!parsed.parameters.empty() && parsed.parameters.back().assigns &&
        !parsed.returnType.empty()) {
      return Fail(why, "a setter returns nothing");
    }
    // All checks have passed by this point, and only now does the caller's record change.
    method.name = std::move(parsed.name);
    method.parameters = std::move(parsed.parameters);
    method.returnType = std::move(parsed.returnType);
    method.extends = parsed.extends;
    return true;
  }

 private:
  // Returns false so that a caller can store the reason and leave in one statement.
  static bool Fail(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
  }
  // Moves past spaces for good but leaves the character it reports unread. Only ' ' is skipped; a
  // tab counts as text.
  char Peek() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  // On a mismatch the character stays in place, so callers can use this to test for optional
  // punctuation.
  bool Take(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  // A word starts with a letter or underscore and may go on with digits. On failure `word` is left
  // unchanged.
  bool Word(std::string& word) {
    char first = Peek();
    if (!std::isalpha(static_cast<unsigned char>(first)) && first != '_') return false;
    // Must come after Peek, which has moved at_ past the leading spaces; otherwise they would
    // become part of the word.
    size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
      ++at_;
    }
    word = text_.substr(start, at_ - start);
    return true;
  }
  // "as Type"
  bool Type(std::string& type) {
    // Does not step back on failure: "as" may already be consumed. That is harmless because both
    // places in Parse that call it give up at once. "asinteger" fails, being read as a single
    // word.
    std::string as;
    return Word(as) && SameWord(as, "as") && Word(type);
  }

  const std::string& text_;
  size_t at_ = 0;
};

// Building a std::string from a null pointer is undefined, so null becomes "". Callers that must
// tell null from empty test the pointer itself.
std::string Text(const char* text) {
  return text ? text : "";
}

// A count of 0 means "no list" and is no error, whatever the pointer holds. A null list with
// entries, or a count above the limit, is reported and skipped: 100000 is still read, 100001 is
// not.
bool ListReadable(const void* list, size_t count, const std::string& what, const char* where) {
  if (count == 0) return false;
  if (list == nullptr || count > kMaxEntries) {
    RecordError(std::string(where) + ": " + what + " list unreadable (count " +
                std::to_string(count) + ")");
    return false;
  }
  return true;
}

// Appends to `into` and keeps faulty entries too, so one bad record is reported without hiding
// those after it.
void DecodeMethods(const void* list, size_t count, const char* what, const char* where,
                   std::vector<RegisteredMethod>& into) {
  using F = records::Method;
  if (!ListReadable(list, count, what, where)) return;
  for (size_t i = 0; i < count; ++i) {
    // Steps by the padded record size. With 8-byte pointers the fields start at 0, 8, 16, 24, 32
    // and 40, so records are 48 bytes apart.
    const auto record = records::View<F>::At(list, i);
    RegisteredMethod method;
    const char* declaration = record.Text(F::kDeclaration);
    method.declaration = Text(declaration);
    method.flags = record.U32(F::kFlags);
    method.function = record.Function(F::kFunction);
    method.setter = record.Function(F::kSetter);
    std::string why;
    // Tests the original pointer because the copied text is "" for null and empty alike. An empty
    // declaration goes to the parser, which reports that it has no method name.
    if (declaration == nullptr) {
      RecordError(std::string(where) + ": " + what + " " + std::to_string(i) +
                  " has no declaration");
    } else if (!DeclarationParser(method.declaration).Parse(method, why)) {
      RecordError(std::string(where) + ": malformed declaration \"" + method.declaration +
                  "\": " + why);
    }
    // Either pointer alone is enough; only a record with neither is reported.
    if (method.function == nullptr && method.setter == nullptr) {
      RecordError(std::string(where) + ": \"" + method.declaration + "\" has no function");
    }
    // Method attributes are checked for a missing list only; their contents are not read, unlike
    // those of properties.
    if (record.Size(F::kAttributeCount) != 0 && record.Ptr(F::kAttributes) == nullptr) {
      RecordError(std::string(where) + ": \"" + method.declaration + "\" has no attribute list");
    }
    into.push_back(std::move(method));
  }
}

// Works like DecodeMethods, appending each entry even when it is faulty, but also copies the
// attributes. The caller's choice of `into` decides whether the properties count as instance or
// shared ones.
void DecodeProperties(const void* list, size_t count, const char* what, const char* where,
                      std::vector<RegisteredProperty>& into) {
  using F = records::Property;
  using A = records::Attribute;
  if (!ListReadable(list, count, what, where)) return;
  for (size_t i = 0; i < count; ++i) {
    const auto record = records::View<F>::At(list, i);
    RegisteredProperty property;
    property.name = Text(record.Text(F::kName));
    property.type = Text(record.Text(F::kType));
    property.flags = record.U32(F::kFlags);
    property.getter = record.Function(F::kGetter);
    property.setter = record.Function(F::kSetter);
    // Only null is reported here; an empty name or type passes.
    if (record.Ptr(F::kName) == nullptr || record.Ptr(F::kType) == nullptr) {
      RecordError(std::string(where) + ": " + what + " " + std::to_string(i) +
                  " lacks a name or type");
    }
    const void* attributes = record.Ptr(F::kAttributes);
    const size_t attributeCount = record.Size(F::kAttributeCount);
    // The property's name goes into the message so that a bad attribute count can be traced to its
    // owner.
    if (ListReadable(attributes, attributeCount, "attribute of property \"" + property.name + "\"",
                     where)) {
      for (size_t a = 0; a < attributeCount; ++a) {
        const auto attribute = records::View<A>::At(attributes, a);
        if (attribute.Ptr(A::kName) == nullptr) {
          RecordError(std::string(where) + ": property \"" + property.name +
                      "\" has an attribute without a name");
        }
        // A null value is stored as "" without an error; only a null name is reported, and that
        // attribute is kept as well.
        property.attributes.emplace_back(Text(attribute.Text(A::kName)),
                                         Text(attribute.Text(A::kValue)));
      }
    }
    into.push_back(std::move(property));
  }
}

// Lists and fields this host does not read must be empty: a real host would read them.
template <class Record>
void ExpectUnset(const records::View<Record>& definition,
                 std::initializer_list<std::pair<typename Record::Field, const char*>> fields,
                 const char* where) {
  for (const auto& [field, name] : fields) {
    // The layout's kind picks the matching reader, since View traps when a field is read as
    // another kind. Anything but a pointer or a count is reported as set without being read, so
    // callers should list only those two kinds.
    const auto kind = records::kLayout<Record>.kind[field];
    const bool set = kind == records::Kind::Ptr    ? definition.Ptr(field) != nullptr
                     : kind == records::Kind::Size ? definition.Size(field) != 0
                                                   : true;
    if (set) RecordError(std::string(where) + ": " + name + " set, which this host does not read");
  }
}

// Starts a registration; false when the record cannot be read at all.
bool BeginRegistration(SimHost::State& state, const void* record, const char* where) {
  // Counted before any check, so a nil definition counts as a registration too. The caller holds
  // state.mutex.
  ++state.registry.registrations;
  if (record == nullptr) {
    RecordError(std::string(where) + ": nil definition");
    return false;
  }
  // The kind is set by the caller after this returns, so a nil definition followed by a good one
  // is not taken for a second registration. A real second one is reported but still decoded.
  if (state.registry.kind != Registry::Kind::None) {
    RecordError(std::string(where) + ": the plug-in registers a second time");
  }
  return true;
}

// The plug-in calls this from outside, so it takes the mutex itself. StartPlugin releases that
// mutex before entering the plug-in, which keeps such calls from deadlocking.
void RegisterPluginVersion(int32_t version) {
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  state.registry.pluginVersion = version;
}

// Holds the mutex from the first check to the last, so the registry is filled in one locked step.
// Problems are recorded as they are met and decoding goes on; only a nil record ends it early.
void RegisterClassExtension(const void* record) {
  using F = records::ClassExtension;
  static const char* const where = "PluginRegisterClassExtension";
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (!BeginRegistration(state, record, where)) return;
  const records::View<F> definition(record);
  Registry& registry = state.registry;
  registry.kind = Registry::Kind::ClassExtension;
  registry.name = Text(definition.Text(F::kName));
  registry.version = definition.U32(F::kVersion);
  registry.flags = definition.U32(F::kFlags);
  if (definition.Ptr(F::kName) == nullptr) RecordError(std::string(where) + ": nil class name");
  // A repeated registration appends to the same list. With 3 methods already present, the receiver
  // check at the end starts at index 3 and does not report the old ones again.
  size_t firstNew = registry.methods.size();
  DecodeMethods(definition.Ptr(F::kMethods), definition.Size(F::kMethodCount), "method", where,
                registry.methods);
  DecodeMethods(definition.Ptr(F::kSharedMethods), definition.Size(F::kSharedMethodCount),
                "shared method", where, registry.sharedMethods);
  DecodeProperties(definition.Ptr(F::kProperties), definition.Size(F::kPropertyCount), "property",
                   where, registry.properties);
  DecodeProperties(definition.Ptr(F::kSharedProperties), definition.Size(F::kSharedPropertyCount),
                   "shared property", where, registry.sharedProperties);
  ExpectUnset(definition,
              {{F::kSuperName, "super class name"},
               {F::kDataSize, "data size"},
               {F::kConstructor, "constructor"},
               {F::kDestructor, "destructor"},
               {F::kEvents, "events"},
               {F::kEventCount, "event count"},
               {F::kEventInstances, "event instances"},
               {F::kEventInstanceCount, "event instance count"},
               {F::kInterfaces, "interfaces"},
               {F::kAttributes, "attributes"},
               {F::kAttributeCount, "attribute count"},
               {F::kConstants, "constants"},
               {F::kConstantCount, "constant count"},
               {F::kDelegates, "delegates"},
               {F::kDelegateCount, "delegate count"},
               {F::kEnums, "enums"},
               {F::kEnumCount, "enum count"}},
              where);
  // Runs after decoding because `extends` is known only once a declaration has been parsed. Shared
  // methods are not checked here.
  for (size_t i = firstNew; i < registry.methods.size(); ++i) {
    const RegisteredMethod& method = registry.methods[i];
    if (method.extends) {
      RecordError(std::string(where) + ": \"" + method.declaration +
                  "\" extends, but a class method has its receiver already");
    }
  }
}

// Follows the same steps as a class extension but with one method list and one property list, and
// accepts methods that use "extends".
void RegisterModule(const void* record) {
  using F = records::Module;
  static const char* const where = "PluginRegisterModule";
  SimHost::State& state = CurrentState();
  std::lock_guard lock(state.mutex);
  if (!BeginRegistration(state, record, where)) return;
  const records::View<F> definition(record);
  Registry& registry = state.registry;
  registry.kind = Registry::Kind::Module;
  registry.name = Text(definition.Text(F::kName));
  registry.version = definition.U32(F::kVersion);
  registry.flags = definition.U32(F::kFlags);
  if (definition.Ptr(F::kName) == nullptr) RecordError(std::string(where) + ": nil module name");
  DecodeMethods(definition.Ptr(F::kMethods), definition.Size(F::kMethodCount), "method", where,
                registry.methods);
  // A module's properties land in sharedProperties, while its methods go to the plain method list.
  DecodeProperties(definition.Ptr(F::kProperties), definition.Size(F::kPropertyCount), "property",
                   where, registry.sharedProperties);
  ExpectUnset(definition,
              {{F::kConstants, "constants"},
               {F::kConstantCount, "constant count"},
               {F::kStructures, "structures"},
               {F::kStructureCount, "structure count"},
               {F::kEnums, "enums"},
               {F::kEnumCount, "enum count"},
               {F::kAttributes, "attributes"},
               {F::kAttributeCount, "attribute count"},
               {F::kDelegates, "delegates"},
               {F::kDelegateCount, "delegate count"},
               {F::kClasses, "classes"},
               {F::kClassCount, "class count"},
               {F::kInterfaces, "interfaces"},
               {F::kInterfaceCount, "interface count"},
               {F::kModules, "modules"},
               {F::kModuleCount, "module count"},
               {F::kControls, "controls"},
               {F::kControlCount, "control count"},
               {F::kMobileControls, "mobile controls"},
               {F::kMobileControlCount, "mobile control count"}},
              where);
}

}  // namespace

// Names must match exactly, including letter case. Null means "not a registration name", and the
// resolver then tries the picture entry points. The plug-in must cast the address back to the
// right signature: an int32_t for the version, a record pointer for the other two.
void* RegistrationEntryPoint(const std::string& name) {
  if (name == "RegisterPluginVersion") return reinterpret_cast<void*>(&RegisterPluginVersion);
  if (name == "PluginRegisterClassExtension") {
    return reinterpret_cast<void*>(&RegisterClassExtension);
  }
  if (name == "PluginRegisterModule") return reinterpret_cast<void*>(&RegisterModule);
  return nullptr;
}

}  // namespace simhost
