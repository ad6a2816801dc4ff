# Writes the completion scripts into a C++ source as byte arrays, so the program carries them.
# Run as: cmake -DOUT=<file.cc> -DSCRIPTS_DIR=<dir> -P embed_scripts.cmake
# Byte arrays rather than raw strings: no script text can end the literal early.
set(shells bash fish pwsh zsh)
set(files bash_autocomplete.bash fish_autocomplete.fish pwsh_autocomplete.ps1 zsh_autocomplete.zsh)

set(body "// Generated from src/cli/completion/scripts by embed_scripts.cmake. Do not edit.\n")
string(APPEND body "#include \"cli/completion/scripts.h\"\n\nnamespace kiv::cli::completion {\nnamespace {\n\n")
foreach(file ${files})
  string(REGEX REPLACE "[^a-z0-9]" "_" var "${file}")
  file(READ "${SCRIPTS_DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char k_${var}[] = {${bytes}};\n")
endforeach()
string(APPEND body "\nconstexpr std::string_view kShells[] = {\"bash\", \"fish\", \"pwsh\", \"zsh\"};\n")
string(APPEND body "constexpr std::string_view kScripts[] = {\n")
foreach(file ${files})
  string(REGEX REPLACE "[^a-z0-9]" "_" var "${file}")
  string(APPEND body "    {k_${var}, sizeof(k_${var})},\n")
endforeach()
string(APPEND body "};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const std::string_view> CompletionShells() { return kShells; }\n\n")
string(APPEND body "std::string_view CompletionScript(std::string_view shell) {\n")
string(APPEND body "  for (size_t i = 0; i < std::size(kShells); ++i) {\n")
string(APPEND body "    if (kShells[i] == shell) return kScripts[i];\n")
string(APPEND body "  }\n  return {};\n}\n\n}  // namespace kiv::cli::completion\n")

file(WRITE "${OUT}" "${body}")
