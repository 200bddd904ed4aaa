// Entry of zembrix_cli.
int main() { return 0; }
