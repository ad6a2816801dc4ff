// A program that includes the whole client and uses none of it.
#include <kiv/sdk/client.h>

int main() { return 0; }
