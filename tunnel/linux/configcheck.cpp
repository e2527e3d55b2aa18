#include "configcheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include "../settings.h"
#include "flavour.h"
#include "model/usermodel.h"

namespace {

bool fileExists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

std::string programDirectory() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, (size_t)n) : std::string();
  return path.substr(0, path.rfind('/') + 1);
}

// A text value of the tunnel key; false when it is missing or empty.
bool readKeyText(HKEY key, const char* name, std::string* text) {
  char buffer[4096];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, (BYTE*)buffer, &size) != ERROR_SUCCESS || type != REG_SZ) {
    return false;
  }
  buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
  *text = buffer;
  return !text->empty();
}

}  // namespace

ConfigurationVerdict checkConfiguration() {
  ConfigurationVerdict verdict;
  std::string store = usermodel::registryStorePath();
  std::string keyName = std::string("HKEY_LOCAL_MACHINE\\") + contract::servicesKey + "\\" + flavour::tunnelKeyName;
  std::string setIt = std::string("qatconfig set ") + flavour::settingsName + " " + flavour::portNameValue + "=" +
                      flavour::examplePortName + " HostAddress=HOST:PORT ...";
  if (!fileExists(store)) {
    verdict.exitCode = 6;
    verdict.problems.push_back("no settings store " + store + " (named by $QUENMAR_REGISTRY): write the settings with `" +
                               setIt + "` and the same $QUENMAR_REGISTRY");
    return verdict;
  }
  std::string subKey = std::string(contract::servicesKey) + "\\" + flavour::tunnelKeyName;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    verdict.exitCode = 6;
    verdict.problems.push_back("no key " + keyName + " in the settings store " + store + ": write it with `" + setIt +
                               "`");
    return verdict;
  }
  std::string value;
  if (!readKeyText(key, flavour::portNameValue, &value)) {
    verdict.exitCode = 6;
    verdict.problems.push_back(std::string("no ") + flavour::portNameValue + " in " + keyName + " of the settings store " +
                               store + ": set it with `qatconfig set " + flavour::settingsName + " " +
                               flavour::portNameValue + "=" + flavour::examplePortName + "`");
  }
  // The driver's image: ImagePath, else lib<service>.so beside the program.
  std::string image;
  if (readKeyText(key, "ImagePath", &image)) {
    if (!fileExists(image)) {
      verdict.exitCode = verdict.exitCode != 0 ? verdict.exitCode : 5;
      verdict.problems.push_back("the driver image " + image + " (ImagePath in " + keyName + ") does not exist");
    }
  } else {
    image = programDirectory() + "lib" + flavour::tunnelKeyName + ".so";
    if (!fileExists(image)) {
      verdict.exitCode = verdict.exitCode != 0 ? verdict.exitCode : 5;
      verdict.problems.push_back("no driver image: " + image + " is not there and " + keyName +
                                 " has no ImagePath naming one");
    }
  }
  RegCloseKey(key);
  return verdict;
}
