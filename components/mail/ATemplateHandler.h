#pragma once
// The template handler fills a text template: every placeholder "<%%" + name + "%%>" is
// replaced by the value of the field of that name (names compared without regard to case)
// or, when the field gives nothing, by what OnGetValue answers. A value is inserted once, as
// it is: a placeholder inside a value stays text, so the converted text is never longer than
// the template and its values together. At most MaxReplacements placeholders are filled.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class TATemplateHandler {
 public:
  using TGetValueEvent =
      std::function<void(TATemplateHandler* Sender, const std::string& Name, std::string& Value)>;

  // A placeholder, from "<%%" to "%%>", is at most this long.
  static constexpr size_t MaxPlaceholder = 51;
  static constexpr int MaxReplacements = 10000;

  TATemplateHandler() = default;

  // The converted template; converts first when the template or the fields have changed
  // through LoadFromFile or AddField since the last conversion.
  const std::string& Text() { return GetText(); }
  const std::string& GetText();

  // Assigning the template alone does not mark it for a new conversion.
  const std::string& Template() const { return template_; }
  void SetTemplate(const std::string& value) { template_ = value; }

  // The fields, one line each: name "=" value. A line without "=" is a name with an empty
  // value.
  std::vector<std::string>& Fields() { return fields_; }
  const std::vector<std::string>& Fields() const { return fields_; }

  // Asked for a placeholder whose field gives an empty value.
  TGetValueEvent OnGetValue;

  // Builds the converted text from the template.
  void Convert();
  // The value of the first field of that name, trimmed; empty when there is none.
  std::string GetField(const std::string& Name) const;
  // The template becomes the file's bytes (each piece of 4095 bytes up to its first zero
  // byte). False when the file cannot be read; the template is empty then.
  bool LoadFromFile(const std::string& FileName);
  // Writes the converted text to the file, replacing it whole. False (errno set) when the
  // file cannot be written; an old file stays as it was then.
  [[nodiscard]] bool SaveToFile(const std::string& FileName);
  // Appends the field (name and value trimmed); an earlier field of the same name keeps
  // winning.
  void AddField(const std::string& Name, const std::string& Value);

 private:
  std::string template_;
  std::string text_;
  std::vector<std::string> fields_;
  bool modified_ = true;
};
