/*
 * Registers a program to start at logon, both as a Run-key value and as an autostart entry.
 */
#include "settings/Programs.h"

#include "platform/autostart/autostart.h"
#include "platform/registry/registry.h"

bool WriteLogOnEntry(platform::Registry& RunKeyOpen, const TKelvaneLogOnProgram& Program,
                     const std::string& Folder, const std::vector<std::string>& Arguments,
                     std::string* Error) {
  const std::string path = Folder + "/" + Program.File;
  // With Folder "/opt/p", File "tool" and arguments {"-q"}, the line is "\"/opt/p/tool\" -q". Only
  // the path is quoted.
  std::string line = "\"" + path + "\"";
  for (const std::string& argument : Arguments) line += " " + argument;
  RunKeyOpen.writeString(Program.Value, line);

  std::vector<std::string> argv{path};
  argv.insert(argv.end(), Arguments.begin(), Arguments.end());
  // The autostart entry gets the path and arguments as separate argv items. The result comes only
  // from this call.
  return platform::autostart::writeEntry(Program.Value, Program.Title, argv, Error);
}
