// Rewrites a class method's declaration into the declaration of a module's extension method,
// whose first parameter "ref" is the instance.
#pragma once

#include <cstddef>

namespace quillmark {

// The buffers the module's declarations are built in; longer results are cut to one less.
inline constexpr size_t kDeclarationBufferSize = 1000;

// "Name(a as integer) as X" -> "Name(extends ref as <className>, a as integer) as X";
// "Name as X" -> "Name(extends ref as <className>) as X"; "Name() as X" and "Name" get
// "(extends ref as <className>)" alone. Writes at most size bytes (zero-filled, cut to
// size - 1 characters) into out; nil texts count as empty.
void ExtensionDeclaration(const char* declaration, const char* className, char* out, size_t size);

// The setter of a property-like method: "Width as integer" ->
// "Width(extends ref as <className>, assigns value as integer)". Same bounds as above.
void SetterDeclaration(const char* declaration, const char* className, char* out, size_t size);

}  // namespace quillmark
