// Registration: hand-made class-extension and module records decoded into the registry, and the
// declaration forms the host accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "CoreTestSupport.h"

using namespace simhost;
using testing::HasSubstr;

namespace simhost {
// Lives in simhost, beside the type, because the comparison of whole parameter vectors finds it by
// argument-dependent lookup; in the unnamed namespace below it would not be found. Text is
// compared with its case, so "BOOLEAN" and "Boolean" differ.
bool operator==(const Parameter& a, const Parameter& b) {
  return a.name == b.name && a.type == b.type && a.assigns == b.assigns;
}
// Lets googletest print a parameter in a failure as a declaration spells it, for example "assigns
// value as integer". Like the comparison above, it is found through the type's namespace.
void PrintTo(const Parameter& p, std::ostream* out) {
  *out << (p.assigns ? "assigns " : "") << p.name << " as " << p.type;
}
}  // namespace simhost

namespace {

// Gives records a function that is not null where the test is about something else, since a method
// without a function is an error of its own.
uint32_t FakeHash(REALobject) {
  return 1;
}
// Has a signature unlike the other fakes and an address of its own, so the registry test can tell
// the method's function from its setter.
double FakeCompare(REALobject, REALobject, RBInteger) {
  return 0.5;
}
RBBoolean FakeGetDebugging() {
  return 0;
}
void FakeSetDebugging(RBBoolean) {}
void FakeSetWidth(REALobject, RBInteger) {}

// Turns a pointer to any function into the type that the records hold. Such a pointer may be
// called only after it is cast back to its real signature; these tests merely compare addresses.
template <typename Fn>
REALproc Proc(Fn* function) {
  return reinterpret_cast<REALproc>(function);
}

void RegisterClass(REALclassDefinition* definition) {
  coretest::EntryPoint<void(REALclassDefinition*)>("PluginRegisterClassExtension")(definition);
}
// Passes the pointer on unchecked, so a test can also register a null definition.
void RegisterModule(REALmoduleDefinition* definition) {
  coretest::EntryPoint<void(REALmoduleDefinition*)>("PluginRegisterModule")(definition);
}

TEST(RegistryDecode, ClassExtensionRecordIsCopiedWhole) {
  SimHost host;
  coretest::Start(host);
  // The two texts are writable arrays and not literals because they are overwritten after
  // registration.
  char compare[] = "CompareZRV(other as picture, threshold as integer) as double";
  char className[] = "Picture";
  // The initialisers go by position: function, setter, declaration, flags, attribute count,
  // attributes.
  REALmethodDefinition methods[] = {
      {Proc(&FakeHash), nullptr, "HashZRV as UInt32", 4, 0, nullptr},
      {Proc(&FakeCompare), Proc(&FakeSetWidth), compare, 0x40000, 0, nullptr},
  };
  REALmethodDefinition sharedMethods[] = {
      {Proc(&FakeGetDebugging), nullptr, "Level as integer", 0x20, 0, nullptr},
  };
  REALattribute hidden[] = {{"Hidden", ""}};
  REALproperty shared[] = {{nullptr, "Debugging", "Boolean", 0x26, Proc(&FakeGetDebugging),
                            Proc(&FakeSetDebugging), 0, nullptr, 0, nullptr, 1, hidden}};
  // A property with neither getter nor setter; the check for no errors below shows that the host
  // takes it.
  REALproperty properties[] = {
      {nullptr, "Tag", "integer", 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr}};
  // The braces zero each member, so a list that is not set is a null pointer with a count of 0.
  // Without them the host would read leftover values as lists.
  REALclassDefinition definition{};
  definition.version = 13;
  definition.name = className;
  definition.methods = methods;
  definition.methodCount = 2;
  definition.properties = properties;
  definition.propertyCount = 1;
  definition.mFlags = 4;
  definition.sharedProperties = shared;
  definition.sharedPropertyCount = 1;
  definition.sharedMethods = sharedMethods;
  definition.sharedMethodCount = 1;
  RegisterClass(&definition);
  // The host keeps its own copies of the texts.
  std::memset(compare, 'x', sizeof compare - 1);
  // One less than the array size keeps the terminating zero, so a registry that had kept the
  // pointer would read a string of x's of the same length and fail the comparisons below.
  std::memset(className, 'x', sizeof className - 1);

  EXPECT_TRUE(host.Errors().empty()) << testing::PrintToString(host.Errors());
  const Registry& registry = host.registry();
  EXPECT_EQ(registry.kind, Registry::Kind::ClassExtension);
  EXPECT_EQ(registry.name, "Picture");
  EXPECT_EQ(registry.version, 13u);
  EXPECT_EQ(registry.flags, 4u);
  EXPECT_EQ(registry.registrations, 1);
  // An ASSERT, since the next line binds a reference to the second element.
  ASSERT_EQ(registry.methods.size(), 2u);
  const RegisteredMethod& second = registry.methods[1];
  EXPECT_EQ(second.declaration, "CompareZRV(other as picture, threshold as integer) as double");
  EXPECT_EQ(second.flags, 0x40000u);
  EXPECT_EQ(second.function, reinterpret_cast<void*>(&FakeCompare));
  EXPECT_EQ(second.setter, reinterpret_cast<void*>(&FakeSetWidth));
  // The name is taken from the declaration, up to the opening parenthesis; the record has no field
  // for it.
  EXPECT_EQ(second.name, "CompareZRV");
  EXPECT_FALSE(second.extends);
  ASSERT_EQ(registry.sharedMethods.size(), 1u);
  EXPECT_EQ(registry.sharedMethods[0].name, "Level");
  ASSERT_EQ(registry.properties.size(), 1u);
  EXPECT_EQ(registry.properties[0].name, "Tag");
  ASSERT_EQ(registry.sharedProperties.size(), 1u);
  const RegisteredProperty& debugging = registry.sharedProperties[0];
  EXPECT_EQ(debugging.name, "Debugging");
  EXPECT_EQ(debugging.type, "Boolean");
  EXPECT_EQ(debugging.flags, 0x26u);
  EXPECT_EQ(debugging.getter, reinterpret_cast<void*>(&FakeGetDebugging));
  // The property's accessors must arrive in their own places: getter and setter are neighbours of
  // the same type in the record, so swapping them would still compile.
  EXPECT_EQ(debugging.setter, reinterpret_cast<void*>(&FakeSetDebugging));
  using Attribute = std::pair<std::string, std::string>;
  EXPECT_EQ(debugging.attributes, std::vector<Attribute>{Attribute("Hidden", "")});
}

TEST(RegistryDecode, ModuleRecordAndPluginVersion) {
  SimHost host;
  coretest::Start(host);
  // The plug-in's version is announced by a call of its own and kept in pluginVersion, apart from
  // the version inside the definition.
  coretest::EntryPoint<void(int32_t)>("RegisterPluginVersion")(12);
  REALmethodDefinition methods[] = {
      {Proc(&FakeSetWidth), nullptr, "Width(extends ref as Picture, assigns value as integer)",
       0x14, 0, nullptr},
      {Proc(&FakeHash), nullptr, "HashZRV(extends ref as Picture) as UInt32", 0x14, 0, nullptr},
  };
  REALproperty properties[] = {{nullptr, "Debugging", "Boolean", 0x26, Proc(&FakeGetDebugging),
                                Proc(&FakeSetDebugging), 0, nullptr, 0, nullptr, 0, nullptr}};
  REALmoduleDefinition definition{};
  definition.version = 12;
  definition.name = "PictureQuillmarkExtensionZRV";
  definition.methods = methods;
  definition.methodCount = 2;
  definition.properties = properties;
  definition.propertyCount = 1;
  definition.mFlags = 4;
  RegisterModule(&definition);

  EXPECT_TRUE(host.Errors().empty()) << testing::PrintToString(host.Errors());
  const Registry& registry = host.registry();
  EXPECT_EQ(registry.kind, Registry::Kind::Module);
  EXPECT_EQ(registry.name, "PictureQuillmarkExtensionZRV");
  EXPECT_EQ(registry.version, 12u);
  EXPECT_EQ(registry.flags, 4u);
  EXPECT_EQ(registry.pluginVersion, 12);
  EXPECT_EQ(registry.registrations, 1);
  ASSERT_EQ(registry.methods.size(), 2u);
  EXPECT_EQ(registry.methods[0].name, "Width");
  EXPECT_EQ(registry.methods[1].flags, 0x14u);
  // A module record has one property list, and the registry files it under sharedProperties, so
  // the plain list stays empty.
  EXPECT_TRUE(registry.properties.empty());
  ASSERT_EQ(registry.sharedProperties.size(), 1u);
  EXPECT_EQ(registry.sharedProperties[0].name, "Debugging");
}

TEST(RegistryDecode, UnreadableRecordsAndRepeatsAreHostErrors) {
  SimHost host;
  coretest::Start(host);
  // Even a null definition counts as a registration, so the total below is 3. It does not count as
  // the first of a repeated pair: the class registered next raises no "second time" error.
  RegisterModule(nullptr);
  // Each record has one fault for a class extension: the first declares an extends parameter,
  // which belongs to module methods, and the second has no function.
  REALmethodDefinition extending[] = {
      {Proc(&FakeHash), nullptr, "HashZRV(extends ref as Picture) as UInt32", 4, 0, nullptr},
      {nullptr, nullptr, "GrayScale2ZRV(mode as integer) as boolean", 4, 0, nullptr},
  };
  REALclassDefinition definition{};
  definition.name = "Picture";
  definition.methods = extending;
  definition.methodCount = 2;
  definition.properties = nullptr;
  definition.propertyCount = 3;  // a count without a list
  RegisterClass(&definition);
  RegisterClass(&definition);
  auto errors = host.Errors();
  EXPECT_EQ(host.registry().registrations, 3);
  // Records with errors are kept too, two from each of the class registrations.
  EXPECT_EQ(host.registry().methods.size(), 4u);  // both registrations are recorded
  // One error for the null definition, three for the first class registration, then the repeat
  // notice and the same three again: 1 + 3 + 1 + 3 = 8.
  ASSERT_EQ(errors.size(), 8u) << testing::PrintToString(errors);
  EXPECT_THAT(errors[0], HasSubstr("PluginRegisterModule: nil definition"));
  EXPECT_THAT(errors[1], HasSubstr("GrayScale2ZRV(mode as integer) as boolean\" has no function"));
  EXPECT_THAT(errors[2], HasSubstr("property list unreadable"));
  // The extends error comes after the property list error, although its method is first in the
  // list.
  EXPECT_THAT(errors[3], HasSubstr("\"HashZRV(extends ref as Picture) as UInt32\" extends"));
  EXPECT_THAT(errors[4], HasSubstr("registers a second time"));
}

// An attribute count is read with its list: a count that comes without one is refused, for
// methods and properties alike; a list with its count is taken.
TEST(RegistryDecode, AttributeCountWithoutItsListIsAHostError) {
  SimHost host;
  coretest::Start(host);
  REALattribute hidden[] = {{"Hidden", ""}};
  REALattribute unnamed[] = {{nullptr, "x"}};
  // Tells a missing list from an empty one: a null pointer is an error with a count of 2 and
  // accepted with a count of 0.
  REALmethodDefinition methods[] = {
      {Proc(&FakeHash), nullptr, "HashZRV as UInt32", 4, 1, hidden},
      {Proc(&FakeHash), nullptr, "Listless as UInt32", 4, 2, nullptr},
      {Proc(&FakeHash), nullptr, "Empty as UInt32", 4, 0, nullptr},
  };
  // One good list, one count of 3 without a list, and one readable list whose only entry has a
  // null name. The last two give different messages.
  REALproperty properties[] = {
      {nullptr, "Tag", "integer", 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 1, hidden},
      {nullptr, "Bare", "integer", 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 3, nullptr},
      {nullptr, "Nameless", "integer", 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 1, unnamed},
  };
  REALmoduleDefinition definition{};
  definition.name = "M";
  definition.methods = methods;
  definition.methodCount = std::size(methods);
  definition.properties = properties;
  definition.propertyCount = std::size(properties);
  RegisterModule(&definition);
  const auto errors = host.Errors();
  ASSERT_EQ(errors.size(), 3u) << testing::PrintToString(errors);
  EXPECT_THAT(errors[0], HasSubstr("\"Listless as UInt32\" has no attribute list"));
  EXPECT_THAT(errors[1], HasSubstr("attribute of property \"Bare\" list unreadable (count 3)"));
  EXPECT_THAT(errors[2], HasSubstr("property \"Nameless\" has an attribute without a name"));
  // The method without its attribute list is still registered.
  EXPECT_EQ(host.registry().methods.size(), 3u);
  ASSERT_EQ(host.registry().sharedProperties.size(), 3u);
  EXPECT_EQ(host.registry().sharedProperties[0].attributes.size(), 1u);
  // The count of 3 is not carried over: without a list, no attributes are recorded.
  EXPECT_TRUE(host.registry().sharedProperties[1].attributes.empty());
}

// A real host reads every list of the record: one the emulated host does not serve must be empty.
TEST(RegistryDecode, ListsTheHostDoesNotReadMustBeEmpty) {
  SimHost host;
  coretest::Start(host);
  // Serves only as an address that is not null.
  int constant = 0;
  REALmoduleDefinition module{};
  module.name = "M";
  // The list is set without a count, and on the next line a count without a list: either half
  // alone is reported.
  module.constants = &constant;
  module.classCount = 2;
  RegisterModule(&module);
  REALclassDefinition extension{};
  extension.name = "Picture";
  extension.eventCount = 1;
  // Set after the event count but reported before it, as errors[3] and errors[4] show: the order
  // of errors does not follow the order of these assignments.
  extension.dataSize = 8;
  RegisterClass(&extension);
  auto errors = host.Errors();
  // Two errors from the module, the repeat notice for a second registration with the same host,
  // and two from the class extension.
  ASSERT_EQ(errors.size(), 5u) << testing::PrintToString(errors);
  EXPECT_THAT(errors[0], HasSubstr("PluginRegisterModule: constants set"));
  EXPECT_THAT(errors[1], HasSubstr("PluginRegisterModule: class count set"));
  EXPECT_THAT(errors[2], HasSubstr("registers a second time"));
  EXPECT_THAT(errors[3], HasSubstr("PluginRegisterClassExtension: data size set"));
  EXPECT_THAT(errors[4], HasSubstr("PluginRegisterClassExtension: event count set"));
}

// One declaration with the parse expected from it. In malformed rows the fields after name are
// fillers and are not compared.
struct DeclarationCase {
  const char* declaration;
  const char* name;  // nil: malformed
  std::vector<Parameter> parameters;
  const char* returnType;
  bool extends;
};

// The rows show the rules between them. Keywords match in any case, while names and types keep
// their spelling; extends is allowed only on the first parameter, and an assigns parameter must
// come last and excludes a return type. An unknown type, a trailing comma or anything after the
// return type makes the whole declaration malformed.
TEST(RegistryDecode, DeclarationForms) {
  const DeclarationCase cases[] = {
      {"HashZRV as UInt32", "HashZRV", {}, "UInt32", false},
      {"CompareZRV(other as picture, threshold as integer) as double",
       "CompareZRV",
       {{"other", "picture"}, {"threshold", "integer"}},
       "double",
       false},
      {"HashZRV(extends ref as Picture) as UInt32",
       "HashZRV",
       {{"ref", "Picture"}},
       "UInt32",
       true},
      {"GrayScale2ZRV(extends ref as Picture, mode as integer) as boolean",
       "GrayScale2ZRV",
       {{"ref", "Picture"}, {"mode", "integer"}},
       "boolean",
       true},
      {"Width(extends ref as Picture, assigns value as integer)",
       "Width",
       {{"ref", "Picture"}, {"value", "integer", true}},
       "",
       true},
      {"Scale(factor AS Double, keep as BOOLEAN) As PICTURE",
       "Scale",
       {{"factor", "Double"}, {"keep", "BOOLEAN"}},
       "PICTURE",
       false},
      {"Touch", "Touch", {}, "", false},
      // malformed
      {"", nullptr, {}, "", false},
      {"HashZRV as", nullptr, {}, "", false},
      {"HashZRV UInt32", nullptr, {}, "", false},
      {"HashZRV as UInt32 now", nullptr, {}, "", false},
      {"CompareZRV(other as picture, threshold integer) as double", nullptr, {}, "", false},
      {"CompareZRV(other as picture as double", nullptr, {}, "", false},
      {"CompareZRV(other as picture,) as double", nullptr, {}, "", false},
      {"Mode(extends a as Picture, extends b as Picture)", nullptr, {}, "", false},
      {"Mode(a as Picture, extends b as Picture)", nullptr, {}, "", false},
      {"Width(assigns value as integer, extends ref as Picture)", nullptr, {}, "", false},
      {"Width(extends ref as Picture, assigns value as integer) as integer",
       nullptr,
       {},
       "",
       false},
      {"HashZRV as Colour", nullptr, {}, "", false},
      {"HashZRV(extends ref as Picture) as UInt32;", nullptr, {}, "", false},
  };
  SimHost host;
  coretest::Start(host);
  std::vector<REALmethodDefinition> records;
  for (const auto& row : cases) {
    records.push_back({Proc(&FakeHash), nullptr, row.declaration, 4, 0, nullptr});
  }
  REALmoduleDefinition definition{};
  definition.name = "M";
  // Taken after the last push_back, because a growing vector moves its elements and would leave an
  // earlier pointer dangling.
  definition.methods = records.data();
  definition.methodCount = records.size();
  RegisterModule(&definition);

  const auto& methods = host.registry().methods;
  // Malformed declarations are registered as well, which is why methods[i] and cases[i] belong
  // together in the loop.
  ASSERT_EQ(methods.size(), std::size(cases));
  auto errors = host.Errors();
  // Position in errors, which advances only on malformed rows. It relies on the host reporting
  // them in the order of the records.
  size_t malformed = 0;
  for (size_t i = 0; i < methods.size(); ++i) {
    const DeclarationCase& row = cases[i];
    SCOPED_TRACE(row.declaration);
    EXPECT_EQ(methods[i].declaration, row.declaration);  // recorded verbatim either way
    if (row.name == nullptr) {
      EXPECT_EQ(methods[i].name, "");
      // Guards the index on the next line; a missing error then fails the test instead of reading
      // past the end.
      ASSERT_LT(malformed, errors.size());
      EXPECT_THAT(errors[malformed++],
                  HasSubstr("malformed declaration \"" + std::string(row.declaration) + "\""));
      continue;
    }
    EXPECT_EQ(methods[i].name, row.name);
    EXPECT_EQ(methods[i].parameters, row.parameters);
    EXPECT_EQ(methods[i].returnType, row.returnType);
    EXPECT_EQ(methods[i].extends, row.extends);
  }
  // Closes the gap the loop leaves: an error raised by one of the 7 well-formed rows would bring
  // the total above the 13 malformed ones.
  EXPECT_EQ(errors.size(), malformed);
}

}  // namespace
