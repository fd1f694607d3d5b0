# Warnings for every target of the project. A dropped Result or Status is an error.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result)
