// Calling registered methods through libffi: every argument and result type arrives intact,
// and arguments that do not fit the declaration are refused before the call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "CoreTestSupport.h"

using namespace simhost;
using testing::HasSubstr;

namespace {

// What the fake methods were called with.
struct Seen {
  REALobject self = nullptr, other = nullptr;
  RBInteger integer = 0;
  double real = 0;
  // Starts at neither 0 nor 1, so a Boolean that never arrived can't pass for false.
  RBBoolean flag = -1;
  int calls = 0;
} gSeen;

// The result has its highest and lowest bits set, so a value cut to 16 bits would not compare
// equal.
uint32_t FakeHash(REALobject self) {
  gSeen.self = self;
  ++gSeen.calls;
  return 0x80000001u;
}
// The right-hand side is built from the old gSeen before the assignment, so the call count carries
// on while the unused fields go back to their defaults. Dividing by 4 lets the result show a
// fraction and a sign: -8 gives -2.0.
double FakeCompare(REALobject self, REALobject other, RBInteger threshold) {
  gSeen = {self, other, threshold, 0, -1, gSeen.calls + 1};
  return static_cast<double>(threshold) / 4;
}
RBBoolean FakeGray2(REALobject self, RBInteger mode) {
  gSeen.self = self;
  gSeen.integer = mode;
  return mode == 3 ? 1 : 0;
}
// Hands its caller the single reference that the new instance starts with, and keeps none for
// itself.
REALobject FakeGray(REALobject, RBInteger) {
  return coretest::NewInstance();
}
// Mixed widths: a Boolean between a double and an Integer.
void FakeBlend(REALobject self, double weight, RBBoolean keep, RBInteger count) {
  gSeen = {self, nullptr, count, weight, keep, gSeen.calls + 1};
}
RBBoolean FakeTwo(REALobject) {
  return 2;
}

RBBoolean gDebugging = 0;
RBBoolean FakeGetDebugging() {
  return gDebugging;
}
void FakeSetDebugging(RBBoolean on) {
  gDebugging = on;
}
void FakeSetWidth(REALobject self, RBInteger value) {
  gSeen.self = self;
  gSeen.integer = value;
}

// The cast drops the signature, so the declaration text beside each function in the tables is what
// tells the host how to call it. The two must agree in number, order and width of the parameters,
// or the call is undefined.
template <typename Fn>
REALproc Proc(Fn* function) {
  return reinterpret_cast<REALproc>(function);
}

// The receiver is not written in these declarations, though each function takes it first: HashZRV
// declares no parameters and FakeHash has one. The last entry has a null function on purpose,
// which costs each test of the fixture one recorded error at registration.
REALmethodDefinition gClassMethods[] = {
    {Proc(&FakeHash), nullptr, "HashZRV as UInt32", 4, 0, nullptr},
    {Proc(&FakeCompare), nullptr, "CompareZRV(other as picture, threshold as integer) as double", 4,
     0, nullptr},
    {Proc(&FakeGray2), nullptr, "GrayScale2ZRV(mode as integer) as boolean", 4, 0, nullptr},
    {Proc(&FakeGray), nullptr, "GrayScaleZRV(mode as integer) as picture", 4, 0, nullptr},
    {Proc(&FakeBlend), nullptr, "Blend(weight as double, keep as boolean, count as integer)", 4, 0,
     nullptr},
    {Proc(&FakeTwo), nullptr, "Two as boolean", 4, 0, nullptr},
    {nullptr, nullptr, "Missing as UInt32", 4, 0, nullptr},
};

// Registers the fake methods as a class extension through the plug-in's own entry point, then
// holds two pictures for the tests. SetUp starts the plug-in, which the host accepts once per
// process, so each of these tests needs a process of its own.
class CoreCall : public testing::Test {
 protected:
  void SetUp() override {
    coretest::Start(host_);
    REALclassDefinition definition{};
    definition.name = "Picture";
    definition.methods = gClassMethods;
    definition.methodCount = std::size(gClassMethods);
    coretest::EntryPoint<void(REALclassDefinition*)>("PluginRegisterClassExtension")(&definition);
    picture_ = coretest::NewInstance();
    other_ = coretest::NewInstance();
    // This one error is the baseline: the later checks for 1 error mean that the calls added none,
    // and the check for 2 means that one was added.
    ASSERT_EQ(host_.Errors().size(), 1u);  // "Missing" has no function
  }
  void TearDown() override {
    host_.Release(picture_);
    host_.Release(other_);
  }
  SimHost host_;
  Handle picture_ = nullptr, other_ = nullptr;
};

TEST_F(CoreCall, EveryArgumentAndResultTypeArrives) {
  // The first value passed is the receiver, also for methods whose declaration does not mention
  // it.
  EXPECT_EQ(host_.Call("HashZRV", {picture_}), Value(uint32_t{0x80000001u}));
  EXPECT_EQ(gSeen.self, picture_);

  // With a 64-bit Integer this is 2^63 - 3, which a double rounds to 2^63. The returned double
  // can't show the low bits, so the exact value is checked in gSeen.integer.
  const int64_t big = std::numeric_limits<RBInteger>::max() - 2;  // every bit of the Integer
  EXPECT_EQ(host_.Call("CompareZRV", {picture_, other_, big}), Value(double(big) / 4));
  EXPECT_EQ(gSeen.self, picture_);
  EXPECT_EQ(gSeen.other, other_);
  EXPECT_EQ(gSeen.integer, big);
  // The method is found although the case of its name differs, and a nil picture is a valid
  // argument that arrives as a null pointer.
  EXPECT_EQ(host_.Call("comparezrv", {picture_, Handle{nullptr}, int64_t{-8}}), Value(-2.0));
  EXPECT_EQ(gSeen.other, nullptr);

  EXPECT_EQ(host_.Call("GrayScale2ZRV", {picture_, int64_t{3}}), Value(true));
  EXPECT_EQ(host_.Call("GrayScale2ZRV", {picture_, int64_t{-1}}), Value(false));
  EXPECT_EQ(gSeen.integer, -1);
  const int64_t smallest = std::numeric_limits<RBInteger>::min();
  EXPECT_EQ(host_.Call("GrayScale2ZRV", {picture_, smallest}), Value(false));
  EXPECT_EQ(gSeen.integer, smallest);

  // A method declared without a result yields the empty monostate alternative. The weights 0.125
  // and -1.5 are exact in binary, so they can be compared with ==.
  EXPECT_EQ(host_.Call("Blend", {picture_, 0.125, true, int64_t{-7}}), Value(std::monostate{}));
  EXPECT_EQ(gSeen.real, 0.125);
  EXPECT_EQ(gSeen.flag, 1);
  EXPECT_EQ(gSeen.integer, -7);
  host_.Call("Blend", {Handle{nullptr}, -1.5, false, int64_t{1}});
  EXPECT_EQ(gSeen.self, nullptr);
  EXPECT_EQ(gSeen.flag, 0);
  EXPECT_EQ(host_.Errors().size(), 1u) << testing::PrintToString(host_.Errors());
}

TEST_F(CoreCall, PictureResultCarriesOneReferenceForTheCaller) {
  Value result = host_.Call("GrayScaleZRV", {picture_, int64_t{0}});
  ASSERT_TRUE(std::holds_alternative<Handle>(result));
  Handle made = std::get<Handle>(result);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(host_.RefCount(made), 1);
  host_.Release(made);
  EXPECT_EQ(host_.RefCount(made), 0);
  EXPECT_EQ(host_.Errors().size(), 1u) << testing::PrintToString(host_.Errors());
}

TEST_F(CoreCall, ArgumentsThatDoNotFitAreRefusedBeforeTheCall) {
  // A handle the host has given out but whose last reference is gone, for the row that expects it
  // to be refused as not live.
  Handle freed = coretest::NewInstance();
  host_.Release(freed);
  struct Row {
    const char* method;
    std::vector<Value> arguments;
    const char* why;
  };
  // Argument numbers in the messages count the receiver as 0, while "takes 2 arguments" leaves it
  // out: CompareZRV with a receiver and one picture is one short. Nothing is converted, so even a
  // uint32_t 5 is refused where an int64_t is declared.
  std::vector<Row> rows = {
      {"NoSuchZRV", {picture_}, "no method NoSuchZRV"},
      {"CompareZRV", {picture_, other_}, "takes 2 arguments"},
      {"HashZRV", {}, "takes 0 arguments"},
      {"CompareZRV", {picture_, other_, 5.0}, "argument 2 must be int64_t, not double"},
      {"CompareZRV", {picture_, int64_t{1}, int64_t{5}}, "argument 1 must be a picture"},
      {"CompareZRV", {picture_, other_, uint32_t{5}}, "must be int64_t, not uint32_t"},
      {"HashZRV", {int64_t{1}}, "argument 0 must be a picture"},
      {"GrayScale2ZRV", {picture_, true}, "must be int64_t, not bool"},
      {"Blend", {picture_, int64_t{1}, true, int64_t{1}}, "must be double, not int64_t"},
      {"Blend", {picture_, 1.0, int64_t{1}, int64_t{1}}, "must be bool, not int64_t"},
      {"CompareZRV", {picture_, freed, int64_t{5}}, "argument 1 is not a live picture"},
      {"Missing", {picture_}, "without a function"},
  };
  // Only a 32-bit Integer has values outside it that an int64_t can carry. Widening before adding
  // 1 avoids overflow: the values are 2147483648 and -2147483649.
  if (sizeof(RBInteger) < sizeof(int64_t)) {  // a 32-bit host's Integer
    const int64_t above = int64_t{INT32_MAX} + 1, below = int64_t{INT32_MIN} - 1;
    rows.push_back({"CompareZRV", {picture_, other_, above}, "does not fit the host's Integer"});
    rows.push_back({"GrayScale2ZRV", {picture_, below}, "does not fit the host's Integer"});
  }
  gSeen.calls = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    try {
      host_.Call(row.method, row.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      EXPECT_THAT(error.what(), HasSubstr(row.why));
    }
  }
  // The throw alone would not show that the refusal came first; the zero shows that none of the
  // fakes that count their calls, FakeHash, FakeCompare and FakeBlend, ran.
  EXPECT_EQ(gSeen.calls, 0);
}

TEST_F(CoreCall, BooleanOtherThanZeroOrOneIsReported) {
  // The caller still gets true for the 2; the wrong value is only recorded as an error and the
  // call does not throw.
  EXPECT_EQ(host_.Call("Two", {picture_}), Value(true));
  auto errors = host_.Errors();
  ASSERT_EQ(errors.size(), 2u);  // the missing function, then the call
  EXPECT_THAT(errors[1], HasSubstr("\"Two as boolean\" returned the Boolean 2"));
}

// In a module the receiver is declared, as the "extends" parameter, and the first value passed
// fills it. One picture is therefore the whole call for HashZRV, and a second one is too many.
TEST(CoreCallModule, ExtendsParameterIsTheReceiverAndDebuggingIsReached) {
  SimHost host;
  coretest::Start(host);
  // Until a module with the Debugging property is registered there is no getter or setter to call,
  // so both directions throw.
  EXPECT_THROW(host.GetDebugging(), HostError);
  EXPECT_THROW(host.SetDebugging(true), HostError);
  REALmethodDefinition methods[] = {
      {Proc(&FakeSetWidth), nullptr, "Width(extends ref as Picture, assigns value as integer)",
       0x14, 0, nullptr},
      {Proc(&FakeHash), nullptr, "HashZRV(extends ref as Picture) as UInt32", 0x14, 0, nullptr},
  };
  REALproperty properties[] = {{nullptr, "Debugging", "Boolean", 0x26, Proc(&FakeGetDebugging),
                                Proc(&FakeSetDebugging), 0, nullptr, 0, nullptr, 0, nullptr}};
  REALmoduleDefinition definition{};
  definition.name = "PictureQuillmarkExtensionZRV";
  definition.methods = methods;
  definition.methodCount = 2;
  definition.properties = properties;
  definition.propertyCount = 1;
  coretest::EntryPoint<void(REALmoduleDefinition*)>("PluginRegisterModule")(&definition);

  Handle picture = coretest::NewInstance();
  EXPECT_EQ(host.Call("HashZRV", {picture}), Value(uint32_t{0x80000001u}));
  EXPECT_EQ(gSeen.self, picture);
  EXPECT_EQ(host.Call("Width", {picture, int64_t{640}}), Value(std::monostate{}));
  EXPECT_EQ(gSeen.integer, 640);
  EXPECT_THROW(host.Call("HashZRV", {picture, picture}), HostError);

  // The property functions take no receiver. The value is checked both through the host and in
  // gDebugging, so a setter that never reached the plug-in side would be noticed.
  EXPECT_FALSE(host.GetDebugging());
  host.SetDebugging(true);
  EXPECT_EQ(gDebugging, 1);
  EXPECT_TRUE(host.GetDebugging());
  host.SetDebugging(false);
  EXPECT_EQ(gDebugging, 0);
  host.Release(picture);
  EXPECT_TRUE(host.Audit().empty()) << testing::PrintToString(host.Audit());
}

}  // namespace
