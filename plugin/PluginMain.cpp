/*
 * Starts the plug-in: stores the resolver, reads the host's version, derives the SDK version from
 * it and registers the picture class. The later steps depend on the earlier ones, since flag
 * fixing, the choice of registration and the version stamp all read those values. Hosts from
 * 2013.0 up to but not including 3000.0 get a module, the others a class extension.
 */
#include "plugin/PluginMain.h"

#include <iterator>

#include "host/HostEntryPoints.h"
#include "plugin/Definitions.h"
#include "plugin/ExtensionModule.h"
#include "plugin/FixFlags.h"
#include "plugin/PluginState.h"

namespace quillmark {

const char* gpartname = nullptr;
REALmoduleDefinition* NewModule = nullptr;  // kept for the life of the process

namespace {

// Thresholds run from high to low and the first match wins: 2013.031 gives 12, and an unknown
// version of 0.0 gives 9.
int32_t SdkVersion(double hostVersion) {
  if (hostVersion >= 2013.04) return 13;
  if (hostVersion >= 2013.03) return 12;
  if (hostVersion >= 2013.0) return 11;
  if (hostVersion >= 2012.0) return 10;
  return 9;
}

void RegisterPicture() {
  // The records are changed in place, before either way of registering reads them.
  pictureClass.mFlags = FixFlag(pictureClass.mFlags, rbversion);
  FixFlags(pictureClass.methods, static_cast<int64_t>(pictureClass.methodCount));
  FixFlags(pictureClass.sharedMethods, static_cast<int64_t>(pictureClass.sharedMethodCount));
  FixFlags(pictureClass.properties, static_cast<int64_t>(pictureClass.propertyCount));
  FixFlags(pictureClass.sharedProperties, static_cast<int64_t>(pictureClass.sharedPropertyCount));

  auto version = static_cast<uint32_t>(CurrentREALControlVersion);
  if (rbversion >= 3000.0 || rbversion < 2013.0) {
    pictureClass.version = version;
    REALRegisterClassExtension(&pictureClass);
    return;
  }
  REALmoduleDefinition* module =
      BuildExtensionModule(pictureClass, gpartname, DebuggingSharedProperties,
                           std::size(DebuggingSharedProperties), version);
  if (module == nullptr) return;
  NewModule = module;
  REALRegisterModule(module);
}

}  // namespace
}  // namespace quillmark

void REALPluginMain(REALResolver resolver) {
  using namespace quillmark;
  host::SetResolver(resolver);
  if (auto getVersion = reinterpret_cast<double (*)()>(host::Resolve("REALGetRBVersion"))) {
    rbversion = getVersion();
  }
  CurrentREALControlVersion = SdkVersion(rbversion);
  // Without a resolver the versions are still set, but nothing is registered.
  if (resolver == nullptr) return;

  if (auto registerVersion =
          reinterpret_cast<void (*)(int32_t)>(host::Resolve("RegisterPluginVersion"))) {
    registerVersion(CurrentREALControlVersion);
  }
  // Must precede RegisterPicture, which puts this name into the module's name.
  gpartname = "Quillmark";
  RegisterPicture();
}
