// Owns the test programs' precompiled header: a program compiled exactly as they are.
int main()
{
    return 0;
}
