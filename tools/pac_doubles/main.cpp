// brulon-pac-doubles: placeholder until the demo program is written.
int main() { return 0; }
