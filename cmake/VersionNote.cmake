# Version information of our programs: every program of the build carries an ELF note (owner
# "Kelvane", type 1) with its file and product version, description, product and company
# names, copyright, original file name and language, made from the project's version when the
# build is generated. components/system/AFileInfoNote.h reads it; the texts of a note are
# NUL-ended name and value pairs.

set(KELVANE_COMPANY_NAME "Kelvane")
set(KELVANE_PRODUCT_NAME "Kelvane")
set(KELVANE_COPYRIGHT "Copyright (C) Kelvane")
# English (United States), Windows Latin-1: the language the programs' texts are written in.
set(KELVANE_TRANSLATION "040904E4")

# What each program says of itself; any other program of the build says "Kelvane".
set(KELVANE_DESCRIPTION_KelvaneSync "Kelvane Time Service")
set(KELVANE_DESCRIPTION_KelvaneCfg "Kelvane Configuration Panel")
set(KELVANE_DESCRIPTION_KelvaneWiz "Kelvane Setup Wizard")
set(KELVANE_DESCRIPTION_kelvane-reg "Kelvane Registry Tool")
set(KELVANE_DESCRIPTION_kelvane-sc "Kelvane Service Control Tool")

# Gives one program its note.
function(kelvane_version_note target)
  set(description "${KELVANE_PRODUCT_NAME}")
  if(DEFINED KELVANE_DESCRIPTION_${target})
    set(description "${KELVANE_DESCRIPTION_${target}}")
  endif()
  set(texts
      CompanyName "${KELVANE_COMPANY_NAME}"
      FileDescription "${description}"
      FileVersion "${PROJECT_VERSION}"
      InternalName "$<TARGET_FILE_BASE_NAME:${target}>"
      LegalCopyright "${KELVANE_COPYRIGHT}"
      OriginalFilename "$<TARGET_FILE_NAME:${target}>"
      ProductName "${KELVANE_PRODUCT_NAME}"
      ProductVersion "${PROJECT_VERSION}"
      Translation "${KELVANE_TRANSLATION}")
  set(desc "")
  foreach(text IN LISTS texts)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(APPEND desc "    \"${text}\" \"\\0\" \\\n")
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/generated/version-notes/${target}.c)
  file(GENERATE OUTPUT ${source} CONTENT
"/* Version information of ${target}, written by the build. */
#define KELVANE_NOTE_DESC \\
${desc}    \"\"
static const struct {
  unsigned int namesz, descsz, type;
  char name[8];
  char desc[(sizeof(KELVANE_NOTE_DESC) + 3) & ~3u];
} kelvane_version_note
    __attribute__((section(\".note.kelvane.version\"), used, aligned(4))) = {
        8, sizeof(KELVANE_NOTE_DESC), 1, \"Kelvane\", KELVANE_NOTE_DESC};
")
  target_sources(${target} PRIVATE ${source})
endfunction()

# Gives every program defined in a folder and the folders below it its note.
function(kelvane_version_notes dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      kelvane_version_note(${target})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    kelvane_version_notes(${folder})
  endforeach()
endfunction()
